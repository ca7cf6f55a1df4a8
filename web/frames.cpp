#include "web/frames.h"

#include <sys/resource.h>
#include <turbojpeg.h>
#include <unistd.h>

#include "base/log.h"

namespace lumra::web {

ViewFrames::ViewFrames(std::function<void()> wake) : wake(std::move(wake)) {
    encoder = std::thread([this] { encode(); });
}

ViewFrames::~ViewFrames() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    work.notify_all();
    encoder.join();
}

std::vector<uint8_t> ViewFrames::Buffer() {
    std::lock_guard lock(mutex);
    return std::move(spare);
}

void ViewFrames::Offer(std::vector<uint8_t> pixels, int width, int height) {
    captured = painted.load(std::memory_order_relaxed);
    capturedIteration = iterations;
    wanted.store(false, std::memory_order_relaxed);
    {
        std::lock_guard lock(mutex);
        // A frame the encoder has not started on is replaced: only the newest counts.
        spare = std::move(raw);
        raw = std::move(pixels);
        rawWidth = width;
        rawHeight = height;
        rawNumber = captured;
        rawReady = true;
    }
    work.notify_all();
}

void ViewFrames::SetFigures(const Figures& now) {
    std::lock_guard lock(mutex);
    figures = now;
}

Figures ViewFrames::GetFigures() const {
    std::lock_guard lock(mutex);
    return figures;
}

FramePtr ViewFrames::Newest(uint64_t atLeast) {
    std::lock_guard lock(mutex);
    if (newest && newest->Number >= atLeast) return newest;
    return nullptr;
}

bool ViewFrames::Await(uint64_t atLeast, uint64_t id, std::chrono::milliseconds patience,
                       std::function<void()> ready) {
    {
        std::lock_guard lock(mutex);
        if (newest && newest->Number >= atLeast) return false;
        if (stopping) return false;
        waiters[id] =
            Waiter{atLeast, std::chrono::steady_clock::now() + patience, std::move(ready)};
    }
    // The frame loop may sleep until its next event: bring it round when the picture it holds
    // is already new enough, else its next paint finds the request.
    bool asked = wanted.exchange(true, std::memory_order_relaxed);
    if (!asked && painted.load(std::memory_order_relaxed) >= atLeast) wake();
    return true;
}

void ViewFrames::Forget(uint64_t id) {
    std::lock_guard lock(mutex);
    waiters.erase(id);
}

void ViewFrames::ReleaseAll() {
    // Also waits for the encoder's calls under way: none is left when this returns.
    std::lock_guard calls(calling);
    std::map<uint64_t, Waiter> all;
    {
        std::lock_guard lock(mutex);
        all.swap(waiters);
    }
    for (auto& [id, waiter] : all) waiter.ready();
}

void ViewFrames::encode() {
    // The live view yields to the stage's own threads (and to a browser on the same machine):
    // a frame late by a few milliseconds matters less than a cue's answer or a painted frame.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kEncoderNice);
    tjhandle compressor = tjInitCompress();
    if (compressor == nullptr)
        Logf("The live view has no JPEG encoder: %s", tjGetErrorStr2(nullptr));
    std::unique_lock calls(calling, std::defer_lock);
    std::unique_lock lock(mutex);
    while (!stopping) {
        // A waiter's patience is looked at every second.
        work.wait_for(lock, std::chrono::seconds(1), [&] { return stopping || rawReady; });
        if (stopping) break;
        // `calling` comes before `mutex`, as in ReleaseAll.
        lock.unlock();
        calls.lock();
        lock.lock();
        std::vector<std::function<void()>> due;
        if (rawReady && compressor != nullptr) {
            rawReady = false;
            std::vector<uint8_t> pixels = std::move(raw);
            int width = rawWidth, height = rawHeight;
            uint64_t number = rawNumber;
            lock.unlock();
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            auto frame = std::make_shared<Frame>();
            frame->Number = number;
            if (tjCompress2(compressor, pixels.data(), width, width * 4, height, TJPF_BGRX, &jpeg,
                            &size, TJSAMP_420, kQuality, TJFLAG_FASTDCT) == 0)
                frame->Jpeg.assign(reinterpret_cast<const char*>(jpeg), size);
            else
                Logf("Encoding the live view failed: %s", tjGetErrorStr2(compressor));
            tjFree(jpeg);
            lock.lock();
            if (spare.empty()) spare = std::move(pixels);
            if (!frame->Jpeg.empty()) newest = std::move(frame);
        }
        auto now = std::chrono::steady_clock::now();
        for (auto it = waiters.begin(); it != waiters.end();) {
            bool met = newest && newest->Number >= it->second.atLeast;
            if (met || now >= it->second.until) {
                due.push_back(std::move(it->second.ready));
                it = waiters.erase(it);
            } else {
                ++it;
            }
        }
        bool stillWaiting = !waiters.empty();
        lock.unlock();
        for (auto& ready : due) ready();
        calls.unlock();
        if (stillWaiting && !wanted.exchange(true, std::memory_order_relaxed)) wake();
        lock.lock();
    }
    if (compressor != nullptr) tjDestroy(compressor);
}

}  // namespace lumra::web
