/*
 * Plays stereo float audio through PortAudio's default output device, with a ring buffer between
 * the thread that pushes blocks and the library's callback thread. Pushed samples are scaled and
 * clamped, then copied into the ring; the callback takes them out or writes silence, and takes no
 * lock in the queue. The two sides share frame counters that only grow: the producer moves the
 * write and skip positions, the callback the read position. Starting a sink initialises the
 * library first, empties the queue and then opens the stream. What the sound libraries print
 * meanwhile goes to the log.
 */
#include "hxcommon/audio.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <portaudio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "hxcommon/diaglog.h"

namespace hx {
namespace {

const log::Logger& logger() { return log::get("hx"); }

// The sound library reports every device it probes and cannot open (on a machine without a
// sound card, dozens of lines) on stderr, which may be a pipe whose reader has gone, or the
// terminal of a user who never asked for them. They go to the log.
extern "C" void alsa_message(const char* file, int line, const char* function, int err, const char* fmt,
                             ...) {
    // Longer messages are cut to 511 characters, since vsnprintf stays within the buffer and ends
    // it with a null.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    logger().info("ALSA %s:%d (%s) %s%s%s", file ? file : "?", line, function ? function : "?", text,
                  err ? ": " : "", err ? snd_strerror(err) : "");
}

// What the audio library and the sound servers' client libraries it loads (JACK) print while a
// call runs: they write to file descriptor 2 itself, so for that time it leads into a memory
// file, whose lines then go to the log. One at a time in the process.
class MessagesToLog {
public:
    // The lock comes first because descriptor 2 belongs to the whole process. Flushing before the
    // switch sends text already buffered to the real stderr. If a step fails, saved_ stays -1 and
    // the messages go where they always went.
    MessagesToLog() : lock_(mutex()) {
        std::fflush(stderr);
        file_ = ::memfd_create("audio-library-messages", MFD_CLOEXEC);
        if (file_ < 0) return;
        // The copy gets a number of at least 3, so it can't land on a standard descriptor that
        // happens to be closed.
        saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
            if (saved_ >= 0) ::close(saved_);
            saved_ = -1;
        }
    }
    ~MessagesToLog() {
        if (saved_ >= 0) {
            // Flushed while descriptor 2 still leads to the memory file, so that buffered messages
            // are caught too. stderr is restored before the lines are logged, so a log that writes
            // there doesn't end up in the file being read.
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            log_lines();
        }
        if (file_ >= 0) ::close(file_);
    }
    MessagesToLog(const MessagesToLog&) = delete;
    MessagesToLog& operator=(const MessagesToLog&) = delete;

private:
    void log_lines() const {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            // Descriptor 2 shared this file's offset, which the writes left at the end; pread
            // takes its own position and so reads from the start.
            const ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) logger().info("Audio library: %s", text.substr(start, end - start).c_str());
            start = end + 1;
        }
    }

    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }

    std::lock_guard<std::mutex> lock_;
    int file_ = -1;
    int saved_ = -1;
};

// PortAudio is initialised by the first sink that starts and stays so until the program exits.
class PortAudioLibrary {
public:
    // A failed attempt leaves initialised_ false, so the next start tries again. The ALSA handler
    // is set before Pa_Initialize because that call probes the devices.
    void ensure_initialised() {
        std::lock_guard lock(mutex_);
        if (initialised_) return;
        snd_lib_error_set_handler(alsa_message);
        const PaError err = [] {
            const MessagesToLog to_log;
            return Pa_Initialize();
        }();
        if (err != paNoError)
            throw std::runtime_error(std::string("Pa_Initialize failed: ") + Pa_GetErrorText(err));
        initialised_ = true;
    }
    ~PortAudioLibrary() {
        if (initialised_) Pa_Terminate();
    }

private:
    std::mutex mutex_;
    bool initialised_ = false;
};

PortAudioLibrary& portaudio() {
    static PortAudioLibrary library;
    return library;
}

constexpr unsigned long FRAMES_PER_BUFFER = 2048;

}  // namespace

// Sizes are in frames of two samples. The ring holds twice max, which leaves room for a block that
// exceeds the limit before trimming and for skipped frames the callback hasn't released yet.
AudioQueue::AudioQueue(std::size_t prefill, std::size_t max)
    : prefill_(prefill), max_(max), capacity_(2 * std::max<std::size_t>(max, 1)), ring_(2 * capacity_) {}

// Moves only the skip position, as read_ belongs to the callback; the next fill jumps there and
// waits for the prefill again.
void AudioQueue::clear() {
    std::lock_guard lock(producer_mutex_);
    block_ends_.clear();
    skip_to_.store(written_.load(std::memory_order_relaxed), std::memory_order_release);
    filling_.store(true, std::memory_order_release);
}

void AudioQueue::push(std::span<const float> block) {
    const std::size_t frames = block.size() / 2;
    std::lock_guard lock(producer_mutex_);
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    const std::uint64_t played = read_.load(std::memory_order_acquire);
    // A block that doesn't fit is dropped whole. Free space counts from read_, not skip_to_,
    // because the callback may still be copying frames that were skipped meanwhile.
    if (frames > capacity_ - (written - played)) return;
    const std::size_t at = written % capacity_;
    // A block that crosses the ring's end is copied in two parts: with capacity 8, written 6 and 4
    // frames, two go to places 6 and 7 and two to 0 and 1.
    const std::size_t first = std::min(frames, capacity_ - at);
    std::copy_n(block.begin(), 2 * first, ring_.begin() + 2 * at);
    std::copy_n(block.begin() + 2 * first, 2 * (frames - first), ring_.begin());
    const std::uint64_t end = written + frames;
    // The release store comes after the copy, so a callback that sees the new count also sees the
    // samples.
    written_.store(end, std::memory_order_release);
    block_ends_.push_back(end);

    std::uint64_t start = std::max(played, skip_to_.load(std::memory_order_relaxed));
    while (!block_ends_.empty() && block_ends_.front() <= start) block_ends_.pop_front();  // played out
    if (end - start <= max_) return;
    // Trimming drops whole blocks, oldest first, and keeps at least the newest. With prefill 100,
    // max 400 and three unplayed blocks of 150, 450 exceeds 400, so start moves to 150 and then
    // 300, leaving 150 frames.
    const std::size_t target = prefill_ != 0 ? prefill_ : max_;
    while (end - start > target && block_ends_.size() > 1) {
        start = block_ends_.front();
        block_ends_.pop_front();
    }
    skip_to_.store(start, std::memory_order_release);
}

void AudioQueue::fill(std::span<float> out) {
    const std::size_t frames = out.size() / 2;
    std::uint64_t start =
        std::max(read_.load(std::memory_order_relaxed), skip_to_.load(std::memory_order_acquire));
    // Loaded after the skip position, which is published after written_; in the other order start
    // could lie beyond the count and the unsigned difference would wrap.
    const std::uint64_t available = written_.load(std::memory_order_acquire) - start;
    bool filling = filling_.load(std::memory_order_relaxed);
    std::size_t filled = 0;
    if (filling && available >= std::max<std::size_t>(prefill_, 1)) filling = false;
    if (!filling) {
        filled = static_cast<std::size_t>(std::min<std::uint64_t>(frames, available));
        const std::size_t at = start % capacity_;
        const std::size_t first = std::min(filled, capacity_ - at);
        std::copy_n(ring_.begin() + 2 * at, 2 * first, out.begin());
        std::copy_n(ring_.begin(), 2 * (filled - first), out.begin() + 2 * first);
        start += filled;
        // With a prefill of 0 a short buffer is merely padded with silence: no underrun is counted
        // and no refill awaited.
        if (filled < frames && prefill_ != 0) {
            filling = true;
            underruns_.fetch_add(1, std::memory_order_relaxed);
            // Fade the last copied frames to exactly zero so that the gap starts without a click.
            const std::size_t k = std::min(filled, FADE_FRAMES);
            // The factors run from 1 to 0, for k = 5: 1, 0.75, 0.5, 0.25, 0. A k of 1 would divide
            // by zero.
            for (std::size_t i = 0; k > 1 && i < k; ++i) {
                const float factor = 1.0f - static_cast<float>(i) / static_cast<float>(k - 1);
                out[2 * (filled - k + i)] *= factor;
                out[2 * (filled - k + i) + 1] *= factor;
            }
        }
    }
    // Stored only after the copy, since it allows the producer to overwrite these frames.
    read_.store(start, std::memory_order_release);
    filling_.store(filling, std::memory_order_release);
    std::fill(out.begin() + 2 * filled, out.end(), 0.0f);
}

std::size_t AudioQueue::buffered() const {
    const std::uint64_t start =
        std::max(read_.load(std::memory_order_acquire), skip_to_.load(std::memory_order_acquire));
    return static_cast<std::size_t>(written_.load(std::memory_order_acquire) - start);
}

AudioSink::AudioSink(int fs, double gain, double prefill_s, double max_s)
    : fs_(fs),
      gain_(gain),
      queue_(static_cast<std::size_t>(fs * prefill_s),
             static_cast<std::size_t>(fs * std::max(max_s, prefill_s + 0.3))) {}

// The callback uses this object's queue, so the stream must end before the members go.
AudioSink::~AudioSink() { stop(); }

std::optional<std::string> AudioSink::error() const {
    std::lock_guard lock(error_mutex_);
    return error_;
}

// Never returns, so callers may rely on the checked condition afterwards; the text is stored first
// for error() to report.
void AudioSink::fail(const std::string& text) {
    {
        std::lock_guard lock(error_mutex_);
        error_ = text;
    }
    throw std::runtime_error(text);
}

void AudioSink::start() {
    portaudio().ensure_initialised();
    if (active()) return;
    queue_.clear();

    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (!info) fail("No audio output device");
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 2;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info->defaultHighOutputLatency;
    params.hostApiSpecificStreamInfo = nullptr;

    PaStream* stream = nullptr;
    // Runs on PortAudio's thread; always fills the whole buffer and never ends the stream.
    const auto callback = [](const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                             PaStreamCallbackFlags, void* user) -> int {
        static_cast<AudioSink*>(user)->queue_.fill(std::span<float>(static_cast<float*>(out), 2 * frames));
        return paContinue;
    };
    PaError err = paNoError;
    {
        const MessagesToLog to_log;
        err = Pa_OpenStream(&stream, nullptr, &params, fs_, FRAMES_PER_BUFFER, paNoFlag, callback, this);
    }
    if (err != paNoError) fail(std::string("Pa_OpenStream failed: ") + Pa_GetErrorText(err));
    stream_.store(stream);
    {
        const MessagesToLog to_log;
        err = Pa_StartStream(stream);
    }
    if (err != paNoError) {
        // The pointer is withdrawn before closing, so that a later stop() doesn't close the stream
        // again.
        stream_.store(nullptr);
        Pa_CloseStream(stream);
        fail(std::string("Pa_StartStream failed: ") + Pa_GetErrorText(err));
    }
}

void AudioSink::stop() {
    // The exchange hands the stream to one caller only; a repeated or concurrent stop finds null
    // and returns.
    void* stream = stream_.exchange(nullptr);
    if (!stream) return;
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
}

std::vector<float> scaled_copy(std::span<const float> stereo, float factor) {
    // An odd last sample is dropped, as the queue counts in pairs. Clamping limits 0.8 at factor
    // 1.5 to 1.0.
    std::vector<float> data(stereo.size() & ~std::size_t{1});
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::clamp(stereo[i] * factor, -1.0f, 1.0f);
    return data;
}

void AudioSink::push(std::span<const float> stereo) {
    if (!active()) return;
    queue_.push(scaled_copy(stereo, static_cast<float>(volume_.load() * gain_)));
}

}  // namespace hx
