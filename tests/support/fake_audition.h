// A scriptable audition. An app started with FakeAudition::Create (AppFixture does so) plays
// through one of these; FakeAudition::last points at the newest. The test sets what the backend
// would report (state, frames heard, failure) and reads what was asked of it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "playback/audition.h"

class FakeAudition : public Audition {
public:
    FakeAudition() { last = this; }
    ~FakeAudition() override {
        if (last == this) last = nullptr;
    }

    // Script: Start enters `stateOnStart`; the test moves it on.
    AuditionState stateOnStart = AuditionState::Playing;
    std::atomic<AuditionState> state{AuditionState::Idle};
    std::atomic<int64_t> heard{0};
    std::string failure;

    // What happened.
    int startCalls = 0;
    int stopCalls = 0;
    bool loop = false;
    std::shared_ptr<AuditionSource> source;  // the last one started

    void Start(std::shared_ptr<AuditionSource> s, bool l) override {
        ++startCalls;
        source = std::move(s);
        loop = l;
        heard = 0;
        state = stateOnStart;
    }
    void Stop() override {
        ++stopCalls;
        state = AuditionState::Idle;
    }
    void SetLoop(bool l) override { loop = l; }
    AuditionState State() const override { return state; }
    int64_t FramesHeard() const override { return heard; }
    std::string Failure() const override { return failure; }

    static std::unique_ptr<Audition> Create() { return std::make_unique<FakeAudition>(); }
    static inline FakeAudition* last = nullptr;
};
