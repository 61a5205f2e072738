// TDS packet layer: one connected socket, request messages reassembled from
// packets, reply messages split into packets of the negotiated size, and
// attention (cancel) packets noticed while a long reply is being written.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tds {

// Packet types.
enum : uint8_t {
    pkt_sql_batch = 0x01,
    pkt_rpc = 0x03,
    pkt_reply = 0x04,
    pkt_attention = 0x06,
    pkt_transaction = 0x0E,
    pkt_login7 = 0x10,
    pkt_prelogin = 0x12,
};

// The peer went away or the connection was dropped on purpose.
struct connection_closed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Owns one socket descriptor; closes it on destruction.
class socket_fd {
public:
    explicit socket_fd(int fd = -1) noexcept : fd_(fd) {}
    socket_fd(socket_fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    socket_fd& operator=(socket_fd&& o) noexcept;
    socket_fd(const socket_fd&) = delete;
    socket_fd& operator=(const socket_fd&) = delete;
    ~socket_fd();
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// One client connection. Reading and writing happen on the session's thread;
// shutdown() may be called from another thread to wake it.
class tds_conn {
public:
    explicit tds_conn(socket_fd fd);

    // Reads one whole request message; returns false on a clean end of stream.
    // An attention packet arriving between messages is returned as a message
    // of type pkt_attention with an empty payload.
    bool read_message(uint8_t& type, std::string& payload);

    // Reply building: bytes go into the current packet; full packets are sent
    // at once (status 0), end_message() sends the last one with EOM.
    void put(const void* data, size_t n);
    void put(std::string_view s) { put(s.data(), s.size()); }
    void u8(uint8_t v) { put(&v, 1); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void end_message();
    // Sends what the current packet holds without EOM (before dropping the line).
    void flush_partial();

    // True once an attention packet was seen while replying; cleared by take_attention().
    bool attention() const noexcept { return attention_; }
    bool take_attention() noexcept;

    // Waits up to ms milliseconds, returning early (true) when an attention arrives.
    bool wait_for_attention(int ms);

    void set_packet_size(size_t n);
    void set_spid(uint16_t spid) noexcept { spid_ = spid; }
    uint16_t spid() const noexcept { return spid_; }
    // Drops the connection (both directions); safe from any thread.
    void shutdown() noexcept;

private:
    void send_packet(bool eom);
    void poll_input(int timeout_ms);
    bool fill(int timeout_ms);
    void write_all(const uint8_t* p, size_t n);
    void scan_attention();

    socket_fd fd_;
    std::vector<uint8_t> pkt_;
    size_t pos_ = 8;
    size_t packet_size_ = 4096;
    uint16_t spid_ = 0;
    uint8_t packet_id_ = 1;
    std::string in_;        // bytes read but not yet consumed
    size_t scanned_ = 0;    // prefix of in_ already checked for attention packets
    bool attention_ = false;
};

} // namespace tds
