// A lock-free queue between one writing and one reading thread.
#pragma once
#include "NetAssert.h"

#include <atomic>
#include <cstdint>

namespace DataStructures {

// Lock-free hand-over between exactly one writing and one reading thread. Elements live in the
// nodes of a ring and are filled and read in place; the ring grows when the writer would catch
// up with nodes the reader still holds. Publication stores release, the other side's loads
// acquire.
template <class T>
class SingleProducerConsumer {
public:
    SingleProducerConsumer()
    {
        Node* first = new Node;
        Node* last = first;
        for (int i = 1; i < kMinimumNodes; ++i) {
            last->next = new Node;
            last = last->next;
        }
        last->next = first;
        readAheadPointer = writeAheadPointer = first;
        readPointer.store(first, std::memory_order_relaxed);
        writePointer.store(first, std::memory_order_relaxed);
    }

    ~SingleProducerConsumer()
    {
        Node* start = readPointer.load(std::memory_order_relaxed);
        Node* node = start->next;
        while (node != start) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        delete start;
    }

    SingleProducerConsumer(const SingleProducerConsumer&) = delete;
    SingleProducerConsumer& operator=(const SingleProducerConsumer&) = delete;

    // Writer: the next element to fill. Publish it with WriteUnlock.
    T* WriteLock()
    {
        Node* node = writeAheadPointer;
        Node* following = node->next;
        if (following == readPointer.load(std::memory_order_acquire) ||
            following->readyToRead.load(std::memory_order_acquire)) {
            // The reader still holds the next node: link a fresh one in behind this one, in a
            // part of the ring the reader does not walk.
            Node* fresh = new Node;
            fresh->next = following;
            node->next = fresh;
        }
        writeAheadPointer = node->next;
        return &node->object;
    }

    // Writer: publishes the oldest element handed out by WriteLock.
    void WriteUnlock()
    {
        Node* node = writePointer.load(std::memory_order_relaxed);
        Node* next = node->next;
        node->readyToRead.store(true, std::memory_order_release);
        writePointer.store(next, std::memory_order_release);
        ++writeCount;
    }

    // Reader: the next published element, looking further ahead on each call; null when none.
    T* ReadLock()
    {
        Node* node = readAheadPointer;
        if (node == writePointer.load(std::memory_order_acquire) ||
            !node->readyToRead.load(std::memory_order_acquire))
            return nullptr;
        readAheadPointer = node->next;
        return &node->object;
    }

    // Reader: releases the oldest locked element.
    void ReadUnlock()
    {
        Node* node = readPointer.load(std::memory_order_relaxed);
        Node* next = node->next; // read before the writer may reuse the node
        node->readyToRead.store(false, std::memory_order_release);
        readPointer.store(next, std::memory_order_release);
        ++readCount;
    }

    // Reader: rewinds the look-ahead to element, the oldest locked one not yet released.
    void CancelReadLock(T* element)
    {
        Node* node = readPointer.load(std::memory_order_relaxed);
        NET_ASSERT(&node->object == element);
        readAheadPointer = node;
    }

    // Both sides stopped and the queue drained: shrinks the ring back to its first size.
    void Clear()
    {
        Node* start = readPointer.load(std::memory_order_relaxed);
        int count = 1;
        for (Node* node = start->next; node != start; node = node->next)
            ++count;
        while (count > kMinimumNodes) {
            Node* doomed = start->next;
            start->next = doomed->next;
            delete doomed;
            --count;
        }
        readAheadPointer = writeAheadPointer = start;
        writePointer.store(start, std::memory_order_relaxed);
        readCount = writeCount = 0;
    }

    // Nodes in the ring; only meaningful while both sides are stopped.
    int NodeCount() const
    {
        const Node* start = readPointer.load(std::memory_order_relaxed);
        int count = 1;
        for (const Node* node = start->next; node != start; node = node->next)
            ++count;
        return count;
    }

    std::uint32_t ReadCount() const { return readCount; }
    std::uint32_t WriteCount() const { return writeCount; }

private:
    static constexpr int kMinimumNodes = 8;

    struct Node {
        T object{};
        std::atomic<bool> readyToRead{false};
        Node* next = nullptr;
    };

    Node* readAheadPointer;                // reader only
    Node* writeAheadPointer;               // writer only
    std::atomic<Node*> readPointer;        // written by the reader
    std::atomic<Node*> writePointer;       // written by the writer
    std::uint32_t readCount = 0;           // reader only
    std::uint32_t writeCount = 0;          // writer only
};

} // namespace DataStructures
