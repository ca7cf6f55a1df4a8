#include "web/frames.h"

#include <sys/resource.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <optional>

#include "base/log.h"
#include "web/owners.h"

namespace lumra::web {

ViewFrames::ViewFrames(std::function<void()> wake) : wake(std::move(wake)) {
    encoder = std::thread([this] { encode(); });
}

ViewFrames::~ViewFrames() {
    shared.WithLocked([](Shared& s) { s.stopping = true; });
    work.notify_all();
    encoder.join();
}

std::vector<uint8_t> ViewFrames::Buffer() {
    return shared.WithLocked([](Shared& s) { return std::move(s.spare); });
}

void ViewFrames::Offer(std::vector<uint8_t> pixels, int width, int height) {
    captured = painted.load(std::memory_order_relaxed);
    capturedIteration = iterations;
    wanted.store(false, std::memory_order_relaxed);
    shared.WithLocked([&](Shared& s) {
        // A frame the encoder has not started on is replaced: only the newest counts.
        s.spare = std::move(s.raw);
        s.raw = std::move(pixels);
        s.rawWidth = width;
        s.rawHeight = height;
        s.rawNumber = captured;
        s.rawReady = true;
    });
    work.notify_all();
}

void ViewFrames::SetFigures(const Figures& now) {
    shared.WithLocked([&](Shared& s) { s.figures = now; });
}

Figures ViewFrames::GetFigures() const {
    return shared.WithLocked([](const Shared& s) { return s.figures; });
}

FramePtr ViewFrames::Newest(uint64_t atLeast) {
    return shared.WithLocked([&](const Shared& s) -> FramePtr {
        if (s.newest && s.newest->Number >= atLeast) return s.newest;
        return nullptr;
    });
}

bool ViewFrames::Await(uint64_t atLeast, uint64_t id, std::chrono::milliseconds patience,
                       std::function<void()> ready) {
    bool kept = shared.WithLocked([&](Shared& s) {
        // `broken` is set before the encoder releases every waiter: one kept here is released.
        if ((s.newest && s.newest->Number >= atLeast) || s.stopping || Broken()) return false;
        s.waiters[id] =
            Waiter{atLeast, std::chrono::steady_clock::now() + patience, std::move(ready)};
        return true;
    });
    if (!kept) return false;
    // The frame loop may sleep until its next event: bring it round when the picture it holds
    // is already new enough, else its next paint finds the request.
    bool asked = wanted.exchange(true, std::memory_order_relaxed);
    if (!asked && painted.load(std::memory_order_relaxed) >= atLeast) wake();
    return true;
}

void ViewFrames::Forget(uint64_t id) {
    shared.WithLocked([&](Shared& s) { s.waiters.erase(id); });
}

void ViewFrames::ReleaseAll() { callDue(true); }

void ViewFrames::callDue(bool everyone) {
    // Also waits for the calls under way elsewhere: none is left when this returns.
    std::lock_guard calls(calling);
    std::vector<std::function<void()>> due;
    bool stillWaiting = shared.WithLocked([&](Shared& s) {
        auto now = std::chrono::steady_clock::now();
        for (auto it = s.waiters.begin(); it != s.waiters.end();) {
            bool met = s.newest && s.newest->Number >= it->second.atLeast;
            if (everyone || met || now >= it->second.until) {
                due.push_back(std::move(it->second.ready));
                it = s.waiters.erase(it);
            } else {
                ++it;
            }
        }
        return !s.waiters.empty();
    });
    for (auto& ready : due) ready();
    if (stillWaiting && !everyone && !wanted.exchange(true, std::memory_order_relaxed)) wake();
}

void ViewFrames::encode() {
    // The live view yields to the stage's own threads (and to a browser on the same machine):
    // a frame late by a few milliseconds matters less than a cue's answer or a painted frame.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kEncoderNice);
    Compressor compressor = MakeCompressor();
    if (!compressor) {
        // Nothing could ever be encoded: the viewers are told so at once, and the thread ends.
        Logf("The live view has no JPEG encoder: %s", tjGetErrorStr2(nullptr));
        broken.store(true, std::memory_order_relaxed);
        callDue(true);
        return;
    }
    struct Job {
        std::vector<uint8_t> pixels;
        int width, height;
        uint64_t number;
    };
    for (;;) {
        std::optional<Job> job;
        {
            auto locked = shared.Lock();
            // A waiter's patience is looked at every second.
            work.wait_for(locked.Guard(), std::chrono::seconds(1),
                          [&] { return locked->stopping || locked->rawReady; });
            if (locked->stopping) return;
            if (locked->rawReady) {
                locked->rawReady = false;
                job = Job{std::move(locked->raw), locked->rawWidth, locked->rawHeight,
                          locked->rawNumber};
            }
        }
        if (job) {
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            auto frame = std::make_shared<Frame>();
            frame->Number = job->number;
            if (tjCompress2(compressor.get(), job->pixels.data(), job->width, job->width * 4,
                            job->height, TJPF_BGRX, &jpeg, &size, TJSAMP_420, kQuality,
                            TJFLAG_FASTDCT) == 0)
                frame->Jpeg.assign(reinterpret_cast<const char*>(jpeg), size);
            else
                Logf("Encoding the live view failed: %s", tjGetErrorStr2(compressor.get()));
            tjFree(jpeg);
            shared.WithLocked([&](Shared& s) {
                if (s.spare.empty()) s.spare = std::move(job->pixels);
                if (!frame->Jpeg.empty()) s.newest = std::move(frame);
            });
        }
        callDue(false);
    }
}

}  // namespace lumra::web
