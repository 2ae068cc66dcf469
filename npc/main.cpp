/*
 * Joins the program's arguments into one line, parses it into g_commandLine, and starts the net
 * game from those values. It then pulses the game, sleeping 5 ms between pulses, until KeepRunning
 * returns false.
 */
#include "npc/CommandLine.h"
#include "npc/NPCLog.h"
#include "npc/net/NetGame.h"
#include "transport/PeerFactory.h"

#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    NPCLogPrint("----- NPC Starting -----");
    char line[kArgumentLineSize];
    JoinArguments(argc, argv, line);
    ParseCommandLine(line);

    CNetGame::SetClientFactory(Net::PeerFactory::CreateClient, Net::PeerFactory::DestroyClient);
    pNetGame = new CNetGame();
    pNetGame->Init(g_commandLine.host, std::atoi(g_commandLine.port), g_commandLine.botName, g_commandLine.password,
                   g_commandLine.modeName);
    // The test comes last, so at least one pulse runs.
    do {
        pNetGame->Pulse();
        usleep(5000);
    } while (pNetGame->KeepRunning());

    delete pNetGame;
    pNetGame = nullptr;
    NPCLogPrint("----- NPC: End -----");
    return 0;
}
