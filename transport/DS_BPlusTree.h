// A B+ tree of unsigned keys with pages kept for reuse.
#pragma once
#include "DS_List.h"
#include "DS_Queue.h"
#include "NetAssert.h"

namespace DataStructures {

template <class K, class D, int order>
struct Page {
    bool isLeaf;
    int size;
    K keys[order];
    D data[order];                  // leaves
    Page* next;                     // leaves: the leaf chain in ascending key order
    Page* previous;
    Page* children[order + 1];      // internal pages
};

// A B+ tree of unsigned keys with at most order keys per page. Data lives in the leaves, which
// are chained in key order; a separator is the first key of the subtree to its right. Freed
// pages are kept for reuse.
template <class K, class D, int order>
class BPlusTree {
    static_assert(order >= 4, "pages need room to split and merge");

public:
    using PageType = Page<K, D, order>;

    BPlusTree() = default;
    ~BPlusTree()
    {
        Clear();
        for (unsigned i = 0; i < pagePool.Size(); ++i)
            delete pagePool[i];
    }
    BPlusTree(const BPlusTree&) = delete;
    BPlusTree& operator=(const BPlusTree&) = delete;

    // False when the key is already present.
    bool Insert(const K& key, const D& value)
    {
        if (!root) {
            root = leftmostLeaf = takePage(true);
            root->keys[0] = key;
            root->data[0] = value;
            root->size = 1;
            return true;
        }
        D ignored;
        if (Get(key, ignored))
            return false;
        K upKey;
        PageType* upPage = nullptr;
        if (insertInto(root, key, value, upKey, upPage)) {
            PageType* newRoot = takePage(false);
            newRoot->keys[0] = upKey;
            newRoot->children[0] = root;
            newRoot->children[1] = upPage;
            newRoot->size = 1;
            root = newRoot;
        }
        return true;
    }

    // False when the tree is empty or the key is absent; otherwise gives the data and removes it.
    bool Delete(const K& key, D& out)
    {
        if (!root)
            return false;
        if (!deleteFrom(root, key, out))
            return false;
        if (root->size == 0) {
            PageType* old = root;
            if (root->isLeaf) {
                root = leftmostLeaf = nullptr;
            } else {
                root = root->children[0];
            }
            returnPage(old);
        }
        return true;
    }

    bool Get(const K& key, D& out) const
    {
        if (!root)
            return false;
        const PageType* page = root;
        while (!page->isLeaf)
            page = page->children[childIndex(page, key)];
        int index;
        if (!GetIndexOf(key, page, &index))
            return false;
        out = page->data[index];
        return true;
    }

    bool IsEmpty() const { return root == nullptr; }

    unsigned Size() const
    {
        unsigned count = 0;
        for (const PageType* leaf = leftmostLeaf; leaf; leaf = leaf->next)
            count += static_cast<unsigned>(leaf->size);
        return count;
    }

    // Fills the pool of free pages up to count.
    void Reserve(unsigned count)
    {
        while (pagePool.Size() < count)
            pagePool.Insert(new PageType);
    }

    // Every page back to the pool; the tree is empty.
    void Clear()
    {
        if (!root)
            return;
        Queue<PageType*> pending;
        pending.Push(root);
        while (pending.Size() > 0) {
            PageType* page = pending.Pop();
            if (!page->isLeaf)
                for (int i = 0; i <= page->size; ++i)
                    pending.Push(page->children[i]);
            returnPage(page);
        }
        root = leftmostLeaf = nullptr;
    }

    // The first leaf; walk the rest through next.
    PageType* GetListHead() const { return leftmostLeaf; }
    const PageType* GetRoot() const { return root; }
    unsigned FreePageCount() const { return pagePool.Size(); }

    // Binary search of a page: true and the key's index, or false and the insertion index.
    static bool GetIndexOf(const K& key, const PageType* page, int* out)
    {
        NET_ASSERT(page->size>0);
        int low = 0;
        int high = page->size - 1;
        while (low <= high) {
            const int mid = low + (high - low) / 2;
            if (page->keys[mid] == key) {
                *out = mid;
                return true;
            }
            if (page->keys[mid] < key)
                low = mid + 1;
            else
                high = mid - 1;
        }
        *out = low;
        return false;
    }

private:
    static constexpr int h = order / 2;

    // A key equal to a separator belongs to the child on its right.
    static int childIndex(const PageType* page, const K& key)
    {
        int index;
        return GetIndexOf(key, page, &index) ? index + 1 : index;
    }

    static const K& firstKey(const PageType* page)
    {
        while (!page->isLeaf)
            page = page->children[0];
        return page->keys[0];
    }

    PageType* takePage(bool leaf)
    {
        PageType* page;
        if (pagePool.Size() > 0) {
            page = pagePool[pagePool.Size() - 1];
            pagePool.RemoveAtIndex(pagePool.Size() - 1);
        } else {
            page = new PageType;
        }
        page->isLeaf = leaf;
        page->size = 0;
        page->next = page->previous = nullptr;
        return page;
    }
    void returnPage(PageType* page) { pagePool.Insert(page); }

    static void insertEntry(PageType* page, int index, const K& key, const D& value)
    {
        for (int i = page->size; i > index; --i) {
            page->keys[i] = page->keys[i - 1];
            page->data[i] = page->data[i - 1];
        }
        page->keys[index] = key;
        page->data[index] = value;
        ++page->size;
    }
    static void removeEntry(PageType* page, int index)
    {
        for (int i = index; i + 1 < page->size; ++i) {
            page->keys[i] = page->keys[i + 1];
            page->data[i] = page->data[i + 1];
        }
        --page->size;
    }
    static void insertSeparator(PageType* page, int index, const K& key, PageType* rightChild)
    {
        for (int i = page->size; i > index; --i) {
            page->keys[i] = page->keys[i - 1];
            page->children[i + 1] = page->children[i];
        }
        page->keys[index] = key;
        page->children[index + 1] = rightChild;
        ++page->size;
    }
    // Removes separator index and the child to its right.
    static void removeSeparator(PageType* page, int index)
    {
        for (int i = index; i + 1 < page->size; ++i) {
            page->keys[i] = page->keys[i + 1];
            page->children[i + 1] = page->children[i + 2];
        }
        --page->size;
    }

    // Inserts below page; true when page split, with the key and page for its parent.
    bool insertInto(PageType* page, const K& key, const D& value, K& upKey, PageType*& upPage)
    {
        if (page->isLeaf) {
            int index;
            GetIndexOf(key, page, &index);
            if (page->size < order) {
                insertEntry(page, index, key, value);
                return false;
            }
            splitLeaf(page, index, key, value, upKey, upPage);
            return true;
        }
        const int i = childIndex(page, key);
        PageType* child = page->children[i];
        if (child->isLeaf && child->size == order && makeRoomInSibling(page, i, key, value))
            return false;
        K childKey;
        PageType* childPage = nullptr;
        if (!insertInto(child, key, value, childKey, childPage))
            return false;
        if (page->size < order) {
            insertSeparator(page, i, childKey, childPage);
            return false;
        }
        splitInternal(page, i, childKey, childPage, upKey, upPage);
        return true;
    }

    // A full leaf passes one entry to a sibling with room instead of splitting.
    bool makeRoomInSibling(PageType* parent, int i, const K& key, const D& value)
    {
        PageType* child = parent->children[i];
        PageType* left = i > 0 ? parent->children[i - 1] : nullptr;
        PageType* right = i < parent->size ? parent->children[i + 1] : nullptr;
        if (left && left->size < order) {
            if (key > child->keys[0]) {
                insertEntry(left, left->size, child->keys[0], child->data[0]);
                removeEntry(child, 0);
                int index;
                GetIndexOf(key, child, &index);
                insertEntry(child, index, key, value);
            } else {
                insertEntry(left, left->size, key, value);
            }
            parent->keys[i - 1] = child->keys[0];
            return true;
        }
        if (right && right->size < order) {
            if (key < child->keys[child->size - 1]) {
                insertEntry(right, 0, child->keys[child->size - 1], child->data[child->size - 1]);
                removeEntry(child, child->size - 1);
                int index;
                GetIndexOf(key, child, &index);
                insertEntry(child, index, key, value);
            } else {
                insertEntry(right, 0, key, value);
            }
            parent->keys[i] = right->keys[0];
            return true;
        }
        return false;
    }

    // The old page keeps h entries, the new one takes h + 1 and joins the leaf chain after it.
    void splitLeaf(PageType* page, int index, const K& key, const D& value, K& upKey, PageType*& upPage)
    {
        K keys[order + 1];
        D values[order + 1];
        for (int i = 0, j = 0; i <= order; ++i) {
            if (i == index) {
                keys[i] = key;
                values[i] = value;
            } else {
                keys[i] = page->keys[j];
                values[i] = page->data[j];
                ++j;
            }
        }
        PageType* fresh = takePage(true);
        page->size = 0;
        for (int i = 0; i < h; ++i)
            insertEntry(page, i, keys[i], values[i]);
        for (int i = h; i <= order; ++i)
            insertEntry(fresh, i - h, keys[i], values[i]);
        fresh->next = page->next;
        fresh->previous = page;
        if (page->next)
            page->next->previous = fresh;
        page->next = fresh;
        upKey = fresh->keys[0];
        upPage = fresh;
    }

    // As for leaves, then the new page's first key moves up to the parent.
    void splitInternal(PageType* page, int index, const K& key, PageType* rightChild, K& upKey, PageType*& upPage)
    {
        K keys[order + 1];
        PageType* children[order + 2];
        children[0] = page->children[0];
        for (int i = 0, j = 0; i <= order; ++i) {
            if (i == index) {
                keys[i] = key;
                children[i + 1] = rightChild;
            } else {
                keys[i] = page->keys[j];
                children[i + 1] = page->children[j + 1];
                ++j;
            }
        }
        PageType* fresh = takePage(false);
        page->size = h;
        for (int i = 0; i < h; ++i) {
            page->keys[i] = keys[i];
            page->children[i] = children[i];
        }
        page->children[h] = children[h];
        upKey = keys[h];
        fresh->size = order - h;
        for (int i = h + 1; i <= order; ++i) {
            fresh->keys[i - h - 1] = keys[i];
            fresh->children[i - h - 1] = children[i];
        }
        fresh->children[order - h] = children[order + 1];
        upPage = fresh;
    }

    bool deleteFrom(PageType* page, const K& key, D& out)
    {
        if (page->isLeaf) {
            int index;
            if (page->size == 0 || !GetIndexOf(key, page, &index))
                return false;
            out = page->data[index];
            removeEntry(page, index);
            return true;
        }
        int i = childIndex(page, key);
        if (!deleteFrom(page->children[i], key, out))
            return false;
        // The child's first key may have changed; its separator follows it before any
        // rotation or merge moves that separator down.
        if (i > 0)
            page->keys[i - 1] = firstKey(page->children[i]);
        if (page->children[i]->size < h)
            i = fixUnderflow(page, i);
        if (i > 0 && i <= page->size)
            page->keys[i - 1] = firstKey(page->children[i]);
        return true;
    }

    // Borrows from a sibling with more than h keys, else merges; returns the index of the
    // child that now holds the underflowed child's entries.
    int fixUnderflow(PageType* parent, int i)
    {
        PageType* child = parent->children[i];
        PageType* left = i > 0 ? parent->children[i - 1] : nullptr;
        PageType* right = i < parent->size ? parent->children[i + 1] : nullptr;
        if (left && left->size > h) {
            if (child->isLeaf) {
                insertEntry(child, 0, left->keys[left->size - 1], left->data[left->size - 1]);
                --left->size;
                parent->keys[i - 1] = child->keys[0];
            } else {
                for (int k = child->size; k > 0; --k)
                    child->keys[k] = child->keys[k - 1];
                for (int k = child->size + 1; k > 0; --k)
                    child->children[k] = child->children[k - 1];
                child->keys[0] = parent->keys[i - 1];
                child->children[0] = left->children[left->size];
                ++child->size;
                parent->keys[i - 1] = left->keys[left->size - 1];
                --left->size;
            }
            return i;
        }
        if (right && right->size > h) {
            if (child->isLeaf) {
                insertEntry(child, child->size, right->keys[0], right->data[0]);
                removeEntry(right, 0);
                parent->keys[i] = right->keys[0];
            } else {
                child->keys[child->size] = parent->keys[i];
                child->children[child->size + 1] = right->children[0];
                ++child->size;
                parent->keys[i] = right->keys[0];
                for (int k = 0; k + 1 < right->size; ++k)
                    right->keys[k] = right->keys[k + 1];
                for (int k = 0; k < right->size; ++k)
                    right->children[k] = right->children[k + 1];
                --right->size;
            }
            return i;
        }
        // Merge: into the left sibling when the child is the last one, else its right sibling
        // into it. The page on the right of the pair is freed.
        const int leftIndex = right ? i : i - 1;
        PageType* into = parent->children[leftIndex];
        PageType* from = parent->children[leftIndex + 1];
        if (into->isLeaf) {
            for (int k = 0; k < from->size; ++k)
                insertEntry(into, into->size, from->keys[k], from->data[k]);
            into->next = from->next;
            if (from->next)
                from->next->previous = into;
            if (leftmostLeaf == from)
                leftmostLeaf = into;
        } else {
            into->keys[into->size] = parent->keys[leftIndex];
            for (int k = 0; k < from->size; ++k)
                into->keys[into->size + 1 + k] = from->keys[k];
            for (int k = 0; k <= from->size; ++k)
                into->children[into->size + 1 + k] = from->children[k];
            into->size += from->size + 1;
        }
        removeSeparator(parent, leftIndex);
        returnPage(from);
        return leftIndex;
    }

    PageType* root = nullptr;
    PageType* leftmostLeaf = nullptr;
    List<PageType*> pagePool;
};

} // namespace DataStructures
