/*
 * Turns a route message's bytes into a plain structure and back. Both directions use one order:
 * header fields, payload from a byte boundary, originator, then the tree with each parent before
 * its children. A change to that order on one side needs the same change on the other.
 */
#pragma once
// A route message taken apart and put together, for checking what routers send and for playing a
// peer that sends whatever it likes.
#include "transport/BitStream.h"
#include "transport/MessageIdentifiers.h"
#include "transport/PacketPriority.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

struct SubtreeNode {
    bool recipient = false;
    PlayerID system{};
    std::vector<SubtreeNode> children;
};

// Fills the node and, by recursion, its children. It stops at the first failed read and returns
// false, and whatever was read until then stays in the node.
inline bool readSubtree(Net::BitStream& in, SubtreeNode& node)
{
    std::uint16_t count;
    if (!in.Read(node.recipient) || !in.Read(node.system) || !in.ReadPacked(count))
        return false;
    node.children.resize(count);
    for (SubtreeNode& child : node.children)
        if (!readSubtree(in, child))
            return false;
    return true;
}

inline void writeSubtree(Net::BitStream& out, const SubtreeNode& node)
{
    out.Write(node.recipient);
    out.Write(node.system);
    out.WritePacked(static_cast<std::uint16_t>(node.children.size()));
    for (const SubtreeNode& child : node.children)
        writeSubtree(out, child);
}

struct RouteMessage {
    bool timePrefix = false;
    std::uint32_t time = 0;
    std::uint8_t priority = 0, reliability = 0, channel = 0;
    std::vector<unsigned char> payload;
    std::uint32_t payloadBits = 0;
    PlayerID originator{};
    SubtreeNode tree{};
};

inline RouteMessage parse(const std::vector<unsigned char>& bytes)
{
    RouteMessage m;
    Net::BitStream in(bytes.data(), static_cast<unsigned>(bytes.size()), false);
    std::uint8_t id;
    EXPECT_TRUE(in.Read(id));
    // With a time prefix the first byte is only a marker; the time follows, and then the message's
    // own identifier.
    if (id == ID_TIMESTAMP) {
        m.timePrefix = true;
        EXPECT_TRUE(in.Read(m.time));
        EXPECT_TRUE(in.Read(id));
    }
    EXPECT_EQ(id, ID_ROUTE_AND_MULTICAST);
    EXPECT_TRUE(in.ReadPacked(m.priority) && in.ReadPacked(m.reliability) && in.ReadPacked(m.channel) &&
                in.Read(m.payloadBits));
    in.AlignReadOffset();
    // The payload is copied straight from the bytes, rounded up to whole ones: 12 bits take (12 +
    // 7) / 8 = 2. Copying does not move the reader, so the bits are skipped afterwards, and the
    // originator follows at the next bit, not the next byte.
    m.payload.assign(bytes.begin() + in.GetReadPosition() / 8,
                     bytes.begin() + in.GetReadPosition() / 8 + (m.payloadBits + 7) / 8);
    in.SkipBits(static_cast<int>(m.payloadBits));
    EXPECT_TRUE(in.Read(m.originator));
    EXPECT_TRUE(readSubtree(in, m.tree));
    return m;
}

// Without a time prefix; the payload's bit count is its whole bytes unless payloadBits is set.
inline std::vector<unsigned char> build(const RouteMessage& m)
{
    Net::BitStream out;
    out.Write(static_cast<std::uint8_t>(ID_ROUTE_AND_MULTICAST));
    out.WritePacked(m.priority);
    out.WritePacked(m.reliability);
    out.WritePacked(m.channel);
    out.Write(m.payloadBits != 0 ? m.payloadBits : static_cast<std::uint32_t>(m.payload.size() * 8));
    out.AlignWriteOffset();
    // A bit count set by the caller lets the payload end inside a byte, so only that many bits are
    // appended.
    if (m.payloadBits != 0)
        out.AppendBits(m.payload.data(), static_cast<int>(m.payloadBits), false);
    else
        out.Write(m.payload.data(), static_cast<unsigned>(m.payload.size()));
    out.Write(m.originator);
    writeSubtree(out, m.tree);
    return std::vector<unsigned char>(out.GetBuffer(), out.GetBuffer() + out.GetByteCount());
}
