#pragma once
// Binary records: one per connection, gathered in memory until whole (the stream's own lengths
// say when), decoded once, and held for their turn; refused over their limits.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "intake/framing.h"
#include "intake/order_keeper.h"
#include "intake/poller.h"

namespace lumra {

// One connection and the record it is sending.
struct RecordConnection {
    UniqueFd fd;
    std::vector<uint8_t> bytes;
    StreamFrame frame;
    IntakeClock::time_point opened;
    IntakeClock::time_point lastProgress;
};

class RecordSource {
public:
    RecordSource(Poller& poller, OrderKeeper& keeper) : poller(poller), keeper(keeper) {}

    // A connection just accepted: what it has sent already is read now, ahead of later peers'.
    // False when the intake is ending.
    bool Open(UniqueFd fd, IntakeClock::time_point now);
    // Its turn (`tag` is the connection's ticket). False when the intake is ending.
    bool Serve(uint64_t tag, IntakeClock::time_point now);
    // Refuses the peers that stall or trickle.
    void Sweep(IntakeClock::time_point now);
    // Closes the oldest unfinished connection to make room for another; false when none is open.
    bool RefuseOldest();
    size_t Count() const { return open.size(); }

private:
    // False when the intake is ending.
    bool readFrom(uint64_t ticket, RecordConnection& connection, IntakeClock::time_point now);
    // Refuses the connection holding the most unfinished bytes (the newest of equals), if one
    // other than `ticket` holds more than `holding`; false when none does.
    bool refuseLargestBut(uint64_t ticket, size_t holding);
    void refuse(uint64_t ticket, const std::string& why);
    void close(uint64_t ticket);

    Poller& poller;
    OrderKeeper& keeper;
    std::map<uint64_t, RecordConnection> open;  // by ticket: accept order, oldest first
    size_t buffered = 0;                        // bytes of all open connections' records
    std::vector<uint8_t> scratch;
};

}  // namespace lumra
