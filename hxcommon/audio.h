// Audio output: the decoded stereo audio of one service played on the default output device.
// The receiver delivers PCM in bursts (a DAB+ superframe carries 120 ms) while the device asks for
// fixed buffers at its own pace, so a jitter buffer stands between the two clocks: a queue of whole
// blocks, a prefill level that must be queued before playback starts (or starts again after the
// queue ran dry), and a maximum above which the oldest audio is dropped back to the prefill, which
// undoes the slow growth that the clock difference between receiver and sound card causes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hx {

// The jitter buffer, independent of any audio device. Counts are in frames (one sample of each of
// the two channels); blocks are interleaved left/right 32-bit floats. The producers (push, clear)
// serialise among themselves on a lock; the device's thread (fill) takes no lock and frees nothing,
// so it never waits for a producer. The audio sits in one ring allocated at construction with
// twice the maximum fill: a trim only asks the device's thread to skip ahead, and the skipped audio
// keeps its room until that thread has moved past it.
class AudioQueue {
public:
    AudioQueue(std::size_t prefill, std::size_t max);

    std::size_t prefill() const { return prefill_; }
    std::size_t max() const { return max_; }

    // Empties the queue and waits for the prefill again (a new stream starts).
    void clear();
    // Appends a block; above the maximum, drops whole blocks, oldest first and never the one just
    // appended, until the fill is at most the prefill (or the maximum when there is no prefill).
    // A block for which the ring has no room (the device's thread has stalled) is dropped.
    void push(std::span<const float> block);
    // Fills one device buffer of out.size() / 2 frames: silence while waiting for the prefill;
    // when the queue runs dry with a prefill set, the end of what was copied fades out (at most 256
    // frames), the rest is silence, the underrun is counted and the queue fills up again.
    void fill(std::span<float> out);

    std::size_t buffered() const;
    bool filling() const { return filling_.load(std::memory_order_acquire); }
    int underruns() const { return underruns_.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t FADE_FRAMES = 256;

    const std::size_t prefill_;
    const std::size_t max_;
    const std::size_t capacity_;  // frames
    std::vector<float> ring_;
    // Frame counts since construction; written_ and skip_to_ belong to the producers, read_ to the
    // device's thread. The next frame to play is the later of read_ and skip_to_.
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> skip_to_{0};
    std::atomic<bool> filling_{true};
    std::atomic<int> underruns_{0};
    std::mutex producer_mutex_;
    std::deque<std::uint64_t> block_ends_;  // where each queued block ends, oldest first
};

// A copy of interleaved samples multiplied by `factor` and limited to +-1 (an odd trailing
// sample, half a frame, is left out).
std::vector<float> scaled_copy(std::span<const float> stereo, float factor);

// One PortAudio output stream on the default device: 2 channels of 32-bit float at `fs`, 2048
// frames per buffer, high latency, callback mode. Making a sink touches no device, so it works on
// machines without audio output; only start() needs one. What the sound libraries print while a
// stream starts (ALSA's and JACK's complaints about devices and servers they cannot reach) goes
// to the log, never to stderr.
class AudioSink {
public:
    // prefill = fs x prefill_s; maximum = fs x the larger of max_s and prefill_s + 0.3 (frames).
    explicit AudioSink(int fs = 48000, double gain = 1.0, double prefill_s = 0.0, double max_s = 0.6);
    ~AudioSink();
    AudioSink(const AudioSink&) = delete;
    AudioSink& operator=(const AudioSink&) = delete;

    // Opens and starts the stream; nothing while one runs. Throws std::runtime_error with the
    // reason (no output device, or the audio library's own text), which error() then keeps too.
    void start();
    // Stops and closes the stream; the device's errors are ignored. Nothing while none runs.
    void stop();
    bool active() const { return stream_.load() != nullptr; }

    // Queues a copy of n stereo frames (interleaved, full scale 1.0) scaled by volume x gain and
    // limited to +-1. Dropped while no stream runs.
    void push(std::span<const float> stereo);

    // The listener's volume, 0 to 1 (0.5 at first); may be set from any thread.
    void set_volume(double volume) { volume_.store(volume); }
    double volume() const { return volume_.load(); }

    int fs() const { return fs_; }
    double gain() const { return gain_; }
    const AudioQueue& queue() const { return queue_; }
    // Text of the last failure to open or start the stream.
    std::optional<std::string> error() const;

private:
    [[noreturn]] void fail(const std::string& text);

    const int fs_;
    const double gain_;
    AudioQueue queue_;
    std::atomic<void*> stream_{nullptr};
    std::atomic<double> volume_{0.5};
    mutable std::mutex error_mutex_;
    std::optional<std::string> error_;
};

}  // namespace hx
