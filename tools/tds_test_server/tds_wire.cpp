// TDS packet layer (see tds_wire.h).
#include "tds_wire.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tds {

// Takes over the other descriptor and sets it to -1, so only one destructor closes it. Any
// descriptor held before is closed first, and self-assignment does nothing.
socket_fd& socket_fd::operator=(socket_fd&& o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

socket_fd::~socket_fd()
{
    if (fd_ >= 0) ::close(fd_);
}

// The reply buffer starts at the default packet size. pos_ starts at 8, leaving room for the
// header that send_packet fills in.
tds_conn::tds_conn(socket_fd fd) : fd_(std::move(fd)), pkt_(4096) {}

void tds_conn::set_packet_size(size_t n)
{
    packet_size_ = n;
    // put writes up to packet_size_ bytes into pkt_, so the buffer must grow with it.
    pkt_.resize(n);
}

void tds_conn::shutdown() noexcept
{
    if (fd_.get() >= 0) ::shutdown(fd_.get(), SHUT_RDWR);
}

// Reads whatever is available (waiting up to timeout_ms, -1 = forever) into in_.
// Returns false at end of stream.
bool tds_conn::fill(int timeout_ms)
{
    pollfd p{fd_.get(), POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    // A timeout or poll failure reports the stream as still open with nothing read. Only recv
    // returning 0 or an error ends it.
    if (r <= 0) return true;
    char buf[65536];
    ssize_t n;
    do {
        n = ::recv(fd_.get(), buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    in_.append(buf, static_cast<size_t>(n));
    return true;
}

// Removes complete attention packets from the unconsumed input and notes them.
void tds_conn::scan_attention()
{
    // Only whole packets are inspected. The length is header bytes 2-3, big-endian: 04 01 00 20
    // gives 32. Attention packets are cut out in place, so scanned_ stays where it is while the
    // next packet slides into that spot.
    while (scanned_ + 8 <= in_.size()) {
        const auto* h = reinterpret_cast<const uint8_t*>(in_.data() + scanned_);
        const size_t len = (h[2] << 8) | h[3];
        if (len < 8 || scanned_ + len > in_.size()) break;
        if (h[0] == pkt_attention) {
            in_.erase(scanned_, len);
            attention_ = true;
        } else {
            scanned_ += len;
        }
    }
}

void tds_conn::poll_input(int timeout_ms)
{
    if (!fill(timeout_ms)) throw connection_closed("client closed the connection");
    scan_attention();
}

bool tds_conn::take_attention() noexcept
{
    const bool a = attention_;
    attention_ = false;
    return a;
}

bool tds_conn::wait_for_attention(int ms)
{
    // Polls in slices of at most 20 ms, so ms = 50 gives 20, 20, then 10.
    for (int left = ms; left > 0 && !attention_; left -= 20) poll_input(left < 20 ? left : 20);
    return attention_;
}

bool tds_conn::read_message(uint8_t& type, std::string& payload)
{
    payload.clear();
    bool first = true;
    for (;;) {
        // An attention noted while replying is delivered only at a message boundary, before any
        // new message.
        if (first && attention_) {
            attention_ = false;
            type = pkt_attention;
            return true;
        }
        // Waits until the front of in_ holds a complete packet: the 8-byte header plus the length
        // it declares.
        while (in_.size() < 8 || in_.size() < size_t((uint8_t(in_[2]) << 8) | uint8_t(in_[3]))) {
            if (!fill(-1)) {
                if (in_.empty() && first) return false;
                throw connection_closed("client closed the connection inside a message");
            }
        }
        const auto* h = reinterpret_cast<const uint8_t*>(in_.data());
        const size_t len = (h[2] << 8) | h[3];
        if (len < 8) throw connection_closed("malformed packet header");
        const uint8_t t = h[0];
        const bool eom = h[1] & 0x01;
        if (t == pkt_attention) {
            in_.erase(0, len);
            // scanned_ counts from the front of in_, so it shrinks by the removed length, but not
            // below zero.
            scanned_ = scanned_ > len ? scanned_ - len : 0;
            if (first) {
                type = pkt_attention;
                return true;
            }
            // An attention inside a multi-packet message is remembered, and reading goes on so the
            // message stays whole.
            attention_ = true;
            continue;
        }
        if (first) type = t;
        payload.append(in_, 8, len - 8);
        in_.erase(0, len);
        scanned_ = scanned_ > len ? scanned_ - len : 0;
        first = false;
        // Status bit 0x01 marks the last packet. The payloads are joined without their headers.
        if (eom) return true;
    }
}

void tds_conn::write_all(const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::send(fd_.get(), p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        // When the socket buffer is full, it waits up to a second for room and retries.
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pf{fd_.get(), POLLOUT, 0};
            ::poll(&pf, 1, 1000);
            continue;
        }
        if (w <= 0) throw connection_closed("cannot write to the client");
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void tds_conn::send_packet(bool eom)
{
    pkt_[0] = pkt_reply;
    pkt_[1] = eom ? 0x01 : 0x00;
    // The length is big-endian and counts the 8 header bytes. The packet id wraps after 255.
    pkt_[2] = static_cast<uint8_t>(pos_ >> 8);
    pkt_[3] = static_cast<uint8_t>(pos_ & 0xFF);
    pkt_[4] = static_cast<uint8_t>(spid_ >> 8);
    pkt_[5] = static_cast<uint8_t>(spid_ & 0xFF);
    pkt_[6] = packet_id_++;
    pkt_[7] = 0;
    write_all(pkt_.data(), pos_);
    pos_ = 8;
    // This can throw connection_closed mid-reply if the client has gone.
    if (!eom) poll_input(0);  // notice an attention sent while we stream
}

void tds_conn::put(const void* data, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        size_t room = packet_size_ - pos_;
        // A packet is sent only once it is full and more bytes are waiting. The final packet is
        // therefore always left for end_message.
        if (room == 0) {
            send_packet(false);
            room = packet_size_ - pos_;
        }
        const size_t k = n < room ? n : room;
        std::memcpy(pkt_.data() + pos_, p, k);
        pos_ += k;
        p += k;
        n -= k;
    }
}

void tds_conn::u16(uint16_t v)
{
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    put(b, 2);
}

void tds_conn::u32(uint32_t v)
{
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put(b, 4);
}

void tds_conn::u64(uint64_t v)
{
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
}

void tds_conn::end_message() { send_packet(true); }

void tds_conn::flush_partial()
{
    // Sends nothing when the current packet holds no payload.
    if (pos_ > 8) send_packet(false);
}

} // namespace tds
