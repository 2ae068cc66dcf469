// The database server plugin: named tables that remote systems query and update.
#pragma once
#include "DS_Table.h"
#include "transport/Clock.h"
#include "transport/ClosedLinkQueue.h"
#include "transport/DS_Map.h"
#include "transport/PluginInterface.h"
#include "transport/TransportLimits.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct CellUpdate;

namespace Net {

class BitStream;

// Keeps named tables that remote systems query, update and remove rows from, each table with
// its own rules: which operations are allowed, a password per operation, and rows tied to the
// system that created them.
class LightweightDatabaseServer final : public PluginInterface {
public:
    static constexpr unsigned kTextBytes = 33; // 32 characters and the terminator
    static constexpr unsigned kDefaultMaxRowsPerTable = 100000;
    static constexpr std::size_t kDefaultMaxTableBytes = 64u * 1024u * 1024u;
    // What one message to a peer may carry: a peer reassembles no larger one.
    static constexpr std::size_t kDefaultMaxReplyBytes = ReliabilityCaps{}.maxReassemblyBytes;
    // The largest reply a bit stream holds.
    static constexpr std::size_t kMaxReplyBytesCeiling = 0x7FFFFFFF / 8 / 2;

    struct DatabaseTable {
        bool allowUpdate;
        bool allowQuery;
        bool allowRemove;
        char updatePassword[kTextBytes];
        char queryPassword[kTextBytes];
        char removePassword[kTextBytes];
        bool oneRowPerSystem;
        bool ownRowsOnly;
        bool pingSystems;
        bool dropOnDisconnect;
        bool autoRowIds;
        char tableName[kTextBytes];
        std::uint32_t nextRowId;
        int systemIdColumn;
        int lastPongColumn;
        int nextPingColumn;
        NetTime nextPingCheck;
        DataStructures::Table table;
    };

    static int DatabaseTableComp(const char* const& a, const char* const& b);

    LightweightDatabaseServer() = default;
    LightweightDatabaseServer(const LightweightDatabaseServer&) = delete;
    LightweightDatabaseServer& operator=(const LightweightDatabaseServer&) = delete;
    virtual ~LightweightDatabaseServer();

    DataStructures::Table* AddTable(const char* tableName, bool allowQuery, bool allowUpdate, bool allowRemove,
                                    const char* queryPassword, const char* updatePassword, const char* removePassword,
                                    bool oneRowPerSystem, bool ownRowsOnly, bool pingSystems, bool dropOnDisconnect,
                                    bool autoRowIds);
    bool RemoveTable(const char* tableName);
    DataStructures::Table* GetTable(const char* tableName);
    DataStructures::Table::RowPage* GetTableRows(const char* tableName);
    std::uint32_t GetAndIncrementRowId(const char* tableName);
    void Clear();

    // Rows a remote system may make in one table; a table at the limit refuses new remote rows.
    void SetMaxRowsPerTable(unsigned count) { maxRowsPerTable = count; }
    unsigned GetMaxRowsPerTable() const { return maxRowsPerTable; }
    // The bytes one table may hold (Table::GetHeldBytes). A remote add or update that would take
    // the table past it is refused whole, with a log line; one that does not make it grow is not.
    void SetMaxTableBytes(std::size_t bytes) { maxTableBytes = bytes; }
    std::size_t GetMaxTableBytes() const { return maxTableBytes; }
    // The largest query reply, the whole message (at most kMaxReplyBytesCeiling). Its size is worked
    // out before it is built: a query whose reply would be larger is refused with a log line, and
    // so is one whose reply would take the replies to that system not yet acknowledged past it.
    void SetMaxReplyBytes(std::size_t bytes);
    std::size_t GetMaxReplyBytes() const { return maxReplyBytes; }
    // Where refused queries are told; standard error unless replaced.
    void SetLogFunction(std::function<void(const char*)> log) { logFunction = std::move(log); }
    // The clock of row expiry and pings; the transport's uptime unless replaced.
    void SetClock(std::function<NetTime()> source) { clock = std::move(source); }

    void Update(NetPeerInterface* peer) override;
    PluginReceiveResult OnReceive(NetPeerInterface* peer, Packet* packet) override;
    // Runs on the peer's update thread: the rows go at the next Update.
    void OnLinkClosed(NetPeerInterface* peer, PlayerID system) override;

private:
    enum class Operation { Query, Update, Remove };
    // Messages to a system from some point on, followed until its link has taken them in and
    // holds nothing unacknowledged.
    struct SentMark {
        PlayerID system;
        std::uint32_t queuedBefore; // high-priority messages in or through the link before them
    };
    struct PendingClose {
        SentMark refusal;
        NetTime deadline;
    };
    struct RepliesInFlight {
        SentMark replies;
        std::size_t bytes;
    };
    enum class Delivery { Pending, Acknowledged, LinkGone };

    DatabaseTable* findTable(const char* tableName);
    DatabaseTable* readHeader(NetPeerInterface* peer, Packet* packet, BitStream* in, Operation operation);
    void refusePassword(NetPeerInterface* peer, PlayerID sender);
    static SentMark markBefore(NetPeerInterface* peer, PlayerID system);
    static Delivery deliveryOf(NetPeerInterface* peer, const SentMark& mark);
    bool refused(PlayerID system) const;
    bool takeReplyRoom(NetPeerInterface* peer, PlayerID target, std::size_t bytes);
    void settleReplies(NetPeerInterface* peer);
    void log(const char* format, ...);
    void reply(NetPeerInterface* peer, PlayerID target, BitStream* out);
    void replyId(NetPeerInterface* peer, PlayerID target, std::uint8_t id);

    void handleQuery(NetPeerInterface* peer, Packet* packet);
    void handleUpdate(NetPeerInterface* peer, Packet* packet);
    void handleRemove(NetPeerInterface* peer, Packet* packet);
    DataStructures::Table::Row* makeRow(DatabaseTable* table, PlayerID sender, bool hasRowId, std::uint32_t rowId);
    // The cell updates that apply to this table, in order: the column and the update.
    struct CellWrite {
        unsigned column;
        const CellUpdate* update;
    };
    static std::vector<CellWrite> applicableWrites(const DatabaseTable& record, const std::vector<CellUpdate>& updates);
    // False, with a log line, when the writes (into row, or into a new row when null) would take
    // the table past its byte limit.
    bool roomFor(const DatabaseTable& record, const DataStructures::Table::Row* row,
                 const std::vector<CellWrite>& writes, PlayerID sender);

    void removeSystemRows(PlayerID system);
    void recordPong(PlayerID system);
    void pingRound(NetPeerInterface* peer);
    void closeAnsweredSystems(NetPeerInterface* peer);

    DataStructures::Map<const char*, DatabaseTable*, DatabaseTableComp> tables;
    unsigned maxRowsPerTable = kDefaultMaxRowsPerTable;
    std::size_t maxTableBytes = kDefaultMaxTableBytes;
    std::size_t maxReplyBytes = kDefaultMaxReplyBytes;
    std::function<void(const char*)> logFunction;
    std::function<NetTime()> clock = GetUptimeMs;
    std::vector<PendingClose> pendingCloses;
    std::vector<RepliesInFlight> repliesInFlight;
    ClosedLinkQueue closedLinks;
};

} // namespace Net
