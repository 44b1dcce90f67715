// Where the rows of the lists live: slabs of slots rather than a heap block each.

#include "helpers/uVirtualTreeHelper.h"

#include <mutex>
#include <new>

namespace {
// Slots for rows, handed out and taken back through a free list. A slab is
// never given back: the lists reload all day and take the slots again.
class TRowSlab {
public:
    void* Take()
    {
        std::lock_guard lock(FMutex);
        if (!FFree)
            Grow();
        TSlot* slot = FFree;
        FFree = slot->next;
        return slot;
    }
    void Give(void* p)
    {
        std::lock_guard lock(FMutex);
        auto* slot = static_cast<TSlot*>(p);
        slot->next = FFree;
        FFree = slot;
    }

private:
    union TSlot {
        TSlot* next;
        alignas(TGridData) unsigned char bytes[sizeof(TGridData)];
    };
    void Grow()
    {
        constexpr size_t Count = 256;
        auto* slab = static_cast<TSlot*>(::operator new(sizeof(TSlot) * Count));
        for (size_t i = Count; i-- > 0;) {
            slab[i].next = FFree;
            FFree = &slab[i];
        }
    }
    std::mutex FMutex;
    TSlot* FFree = nullptr;
};

// Address sanitizers see a freed row only when it goes back to the heap.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UseRowSlab = false;
#else
constexpr bool UseRowSlab = true;
#endif

TRowSlab& RowSlab()
{
    // Never destroyed: a row may outlive every static object.
    static auto* slab = new TRowSlab;
    return *slab;
}
}  // namespace

void* TGridData::operator new(size_t size)
{
    if (!UseRowSlab || size != sizeof(TGridData))
        return ::operator new(size);
    return RowSlab().Take();
}

void TGridData::operator delete(void* p, size_t size) noexcept
{
    if (!p)
        return;
    if (!UseRowSlab || size != sizeof(TGridData)) {
        ::operator delete(p);
        return;
    }
    RowSlab().Give(p);
}
