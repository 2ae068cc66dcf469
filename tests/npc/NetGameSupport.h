#pragma once
// A game object on the fake client, with its mode script in a temporary working folder.

#include "FakeNetClient.h"
#include "ScriptHostSupport.h"

#include "npc/net/NetGame.h"

#include <memory>
#include <string>
#include <vector>

// A fresh folder with npcmodes/<mode>.amx (and npcmodes/recordings/), made the working folder
// for the object's life.
class ModeFolder {
public:
    ModeFolder(const std::string& mode, const std::vector<std::uint8_t>& image);
    ~ModeFolder();
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
    std::string oldCwd_;
};

// Program text of a mode script whose events each print "event <name>" and whose OnPlayerText
// echoes the line with SendChat.
std::string eventScript();

// The game, built with Init on a fake client; fatal ends are recorded, not taken.
struct GameOnFake {
    explicit GameOnFake(const std::string& programText = eventScript(), bool connectResult = true,
                        bool loadScript = true);
    ~GameOnFake();

    FakeNetClient* fake; // owned here, outlives the game
    std::unique_ptr<FakeNetClient> fakeOwner;
    std::unique_ptr<ModeFolder> folder;
    LogCapture log;
    std::vector<int> exits;
    std::unique_ptr<CNetGame> game;

    // Calls by one-byte id, as the server would make them.
    bool Call(std::uint8_t id, Net::BitStream& args);
    bool Call(std::uint8_t id, const std::vector<unsigned char>& bytes, std::uint32_t bits);
    // Names of the calls the bot made, in order, as their one-byte ids.
    std::vector<int> CallIds() const;
    bool Logged(const std::string& line) const { return log.contains(line); }
    // Runs the join road to the joined state as player `ownId`.
    void Join(std::uint16_t ownId = 7);
};

// Message 28 (connection accepted) with this challenge.
std::vector<unsigned char> AcceptedMessage(std::uint32_t challenge);

// The argument bytes of a game set-up call with this own id and host name.
void WriteGameSetup(Net::BitStream& bs, std::uint16_t ownId, const std::string& hostName);
