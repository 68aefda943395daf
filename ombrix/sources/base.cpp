/*
 * Passes settings from the callers' threads to a source's own threads, and sample blocks from
 * there to the queue. Setters overwrite fields of one pending record under a mutex and then
 * notify; the source swaps the whole record out and applies it. A start runs the derived run() on
 * a new thread, where an escaping exception becomes a log line and a callback.
 */
#include "ombrix/sources/base.h"

#include <system_error>
#include <utility>

#include "hxcommon/diaglog.h"
#include "hxcommon/rtltcp.h"
#include "ombrix/codecs/loader.h"

namespace ombrix::sources {

std::string error_kind(const std::exception& e) {
    if (dynamic_cast<const hx::rtltcp::RtlTcpError*>(&e)) return "RtlTcpError";
    if (dynamic_cast<const std::system_error*>(&e) || dynamic_cast<const codecs::LoadError*>(&e))
        return "OSError";
    return "RuntimeError";
}

std::string error_text(const std::exception& e) { return error_kind(e) + ": " + e.what(); }

BaseSource::~BaseSource() = default;

std::string BaseSource::info() const {
    std::lock_guard lock(lock_);
    return info_;
}

void BaseSource::set_info(std::string text) {
    std::lock_guard lock(lock_);
    info_ = std::move(text);
}

void BaseSource::set_freq(double hz) {
    {
        std::lock_guard lock(lock_);
        pending_.freq = hz;
    }
    pending_changed_.notify_all();
}

void BaseSource::set_gain(std::optional<double> g) {
    {
        std::lock_guard lock(lock_);
        pending_.gain = g;
    }
    pending_changed_.notify_all();
}

void BaseSource::set_ppm(double value) {
    {
        std::lock_guard lock(lock_);
        pending_.ppm = value;
    }
    pending_changed_.notify_all();
}

bool BaseSource::request_auto_gain() {
    {
        std::lock_guard lock(lock_);
        if (pending_.gain && *pending_.gain) return false;
        // Stores an engaged outer optional with an empty inner one, which means automatic;
        // assigning std::nullopt would clear the outer one and mean no change.
        pending_.gain = std::optional<double>();
    }
    pending_changed_.notify_all();
    return true;
}

Pending BaseSource::take_pending() {
    Pending taken;
    std::lock_guard lock(lock_);
    // The swap leaves an empty record behind, so a change is handed out once; if 100 MHz and then
    // 101 MHz were set before it, only 101 MHz comes out.
    std::swap(taken, pending_);
    return taken;
}

Pending BaseSource::wait_pending() {
    Pending taken;
    std::unique_lock lock(lock_);
    // The test also absorbs spurious wakeups. A stop with nothing queued yields an empty record,
    // so callers check empty().
    pending_changed_.wait(lock, [&] { return !pending_.empty() || !running; });
    std::swap(taken, pending_);
    return taken;
}

void BaseSource::wake_settings() {
    // Taken and let go, so that a thread between its test of `running` and its wait is waiting.
    { std::lock_guard lock(lock_); }
    pending_changed_.notify_all();
}

void BaseSource::put(std::vector<cf32> iq, std::vector<cf32> raw, std::optional<double> power) {
    SampleBlock block = stamped();
    block.iq = std::move(iq);
    block.raw = std::move(raw);
    block.power = power;
    q.put(std::move(block));
}

void BaseSource::put(std::vector<std::uint8_t> u8, U8Scale scale, double power) {
    SampleBlock block = stamped();
    block.u8 = std::move(u8);
    block.u8_scale = scale;
    block.power = power;
    q.put(std::move(block));
}

SampleBlock BaseSource::stamped() const {
    SampleBlock block;
    block.seq = seq.load();
    block.fs_raw = fs_raw.load();
    return block;
}

// A shared_ptr must already own the source, or shared_from_this throws.
void BaseSource::start() {
    // Set before the thread exists, since a run() loop that tests it could otherwise end at once.
    running = true;
    // The thread holds the source, so a source dropped by its owner lives until its thread ends.
    thread_ = hx::Thread(std::string(name()), [self = shared_from_this()] { self->run_safe(); });
}

void BaseSource::stop() {
    // Cleared before the wake, so that a thread in wait_pending finds its condition true.
    running = false;
    wake_settings();
    thread_.join_for(stop_wait);
    thread_ = hx::Thread();
}

void BaseSource::run_safe() {
    std::string text;
    try {
        run();
        return;
    } catch (const std::exception& e) {
        text = error_text(e);
    } catch (...) {
        text = "RuntimeError: unknown error";
    }
    // Cleared before the callback, so on_error already sees a stopped source.
    running = false;
    hx::log::get("ombx").error("Source %s failed: %s", std::string(name()).c_str(), text.c_str());
    if (on_error) on_error(text);
}

}  // namespace ombrix::sources
