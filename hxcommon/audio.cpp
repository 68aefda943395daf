#include "hxcommon/audio.h"

#include <portaudio.h>

#include <algorithm>
#include <stdexcept>

namespace hx {
namespace {

// PortAudio is initialised by the first sink that starts and stays so until the program exits.
class PortAudioLibrary {
public:
    void ensure_initialised() {
        std::lock_guard lock(mutex_);
        if (initialised_) return;
        const PaError err = Pa_Initialize();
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

void AudioQueue::clear() {
    std::lock_guard lock(mutex_);
    blocks_.clear();
    front_played_ = 0;
    buffered_ = 0;
    filling_ = true;
}

void AudioQueue::push(std::vector<float> block) {
    const std::size_t frames = block.size() / 2;
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
    buffered_ += frames;
    if (buffered_ <= max_) return;
    const std::size_t target = prefill_ != 0 ? prefill_ : max_;
    while (buffered_ > target && blocks_.size() > 1) {
        buffered_ -= blocks_.front().size() / 2 - front_played_;
        blocks_.pop_front();
        front_played_ = 0;
    }
}

void AudioQueue::fill(std::span<float> out) {
    const std::size_t frames = out.size() / 2;
    std::size_t filled = 0;
    {
        std::lock_guard lock(mutex_);
        if (filling_ && buffered_ >= std::max<std::size_t>(prefill_, 1)) filling_ = false;
        if (!filling_) {
            while (filled < frames && !blocks_.empty()) {
                const std::vector<float>& chunk = blocks_.front();
                const std::size_t rest = chunk.size() / 2 - front_played_;
                const std::size_t n = std::min(frames - filled, rest);
                std::copy_n(chunk.begin() + 2 * front_played_, 2 * n, out.begin() + 2 * filled);
                filled += n;
                buffered_ -= n;
                if (n == rest) {
                    blocks_.pop_front();
                    front_played_ = 0;
                } else {
                    front_played_ += n;
                }
            }
            if (filled < frames && prefill_ != 0) {
                filling_ = true;
                ++underruns_;
                // Fade the last copied frames to exactly zero so that the gap starts without a click.
                const std::size_t k = std::min(filled, FADE_FRAMES);
                for (std::size_t i = 0; k > 1 && i < k; ++i) {
                    const float factor = 1.0f - static_cast<float>(i) / static_cast<float>(k - 1);
                    out[2 * (filled - k + i)] *= factor;
                    out[2 * (filled - k + i) + 1] *= factor;
                }
            }
        }
    }
    std::fill(out.begin() + 2 * filled, out.end(), 0.0f);
}

std::size_t AudioQueue::buffered() const {
    std::lock_guard lock(mutex_);
    return buffered_;
}

bool AudioQueue::filling() const {
    std::lock_guard lock(mutex_);
    return filling_;
}

int AudioQueue::underruns() const {
    std::lock_guard lock(mutex_);
    return underruns_;
}

AudioSink::AudioSink(int fs, double gain, double prefill_s, double max_s)
    : fs_(fs),
      gain_(gain),
      queue_(static_cast<std::size_t>(fs * prefill_s),
             static_cast<std::size_t>(fs * std::max(max_s, prefill_s + 0.3))) {}

AudioSink::~AudioSink() { stop(); }

std::optional<std::string> AudioSink::error() const {
    std::lock_guard lock(error_mutex_);
    return error_;
}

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
    PaError err = Pa_OpenStream(&stream, nullptr, &params, fs_, FRAMES_PER_BUFFER, paNoFlag, callback, this);
    if (err != paNoError) fail(std::string("Pa_OpenStream failed: ") + Pa_GetErrorText(err));
    stream_.store(stream);
    err = Pa_StartStream(stream);
    if (err != paNoError) {
        stream_.store(nullptr);
        Pa_CloseStream(stream);
        fail(std::string("Pa_StartStream failed: ") + Pa_GetErrorText(err));
    }
}

void AudioSink::stop() {
    // Without the queue's lock: stopping waits for a running callback, which takes that lock.
    void* stream = stream_.exchange(nullptr);
    if (!stream) return;
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
}

std::vector<float> scaled_copy(std::span<const float> stereo, float factor) {
    std::vector<float> data(stereo.size() & ~std::size_t{1});
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::clamp(stereo[i] * factor, -1.0f, 1.0f);
    return data;
}

void AudioSink::push(std::span<const float> stereo) {
    if (!active()) return;
    // All per-sample work happens before the queue's lock, which the device's thread waits for.
    queue_.push(scaled_copy(stereo, static_cast<float>(volume_.load() * gain_)));
}

}  // namespace hx
