/*
 * Cancels echo in a microphone stream frame by frame. Process gathers samples in input_, runs
 * whole frames through the Speex echo filter and then the residual suppressor, and pays the caller
 * back from output_. The Speex states are made by the first call that brings samples, and Reset
 * clears both queues along with what the filter has learnt.
 */
#include "calls/audio/echo_canceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>

#include "foundation/logger.h"

namespace vorlyn::audio {

namespace {

auto EchoCancellerLog() { return common::Logger::GetCoreLogger(); }

// The filter leaves some echo behind; the suppressor after it removes that and nothing else: it
// is allowed no attenuation of steady background noise.
SpeexPreprocessState* NewResidualSuppressor(SpeexEchoState* echo) {
    SpeexPreprocessState* state = speex_preprocess_state_init(static_cast<int>(kFrameSamples), kReferenceRate);
    if (state == nullptr) return nullptr;
    spx_int32_t noiseSuppressDb = 0;
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noiseSuppressDb);
    // Without this link the preprocessor has no echo estimate to suppress by.
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    return state;
}

}  // namespace

EchoCanceller::~EchoCanceller() { DestroyState(); }

bool EchoCanceller::CreateState() {
    echo_ = speex_echo_state_init(static_cast<int>(kFrameSamples), static_cast<int>(kFilterLength));
    if (echo_ != nullptr) {
        spx_int32_t rate = kReferenceRate;
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        residual_ = NewResidualSuppressor(echo_);
    }
    // A half-made pair is torn down, so a set echo_ means residual_ is set too; Process and
    // IsActive test echo_ alone.
    if (echo_ == nullptr || residual_ == nullptr) {
        DestroyState();
        // Process tries the setup again on each call while it fails, so the message is held to one
        // per object.
        if (!initFailureLogged_) {
            initFailureLogged_ = true;
            EchoCancellerLog()->error("[AEC] speex_echo_state_init failed - mic uplink is NOT echo-cancelled.");
        }
        return false;
    }
    EchoCancellerLog()->info("[AEC] Echo canceller active ({} sample frames, {} sample tail).", kFrameSamples,
                             kFilterLength);
    return true;
}

void EchoCanceller::DestroyState() {
    // The suppressor was given echo_ and refers to it, so it goes first.
    if (residual_ != nullptr) speex_preprocess_state_destroy(residual_);
    if (echo_ != nullptr) speex_echo_state_destroy(echo_);
    residual_ = nullptr;
    echo_ = nullptr;
}

void EchoCanceller::Process(const std::int16_t* samples, std::uint32_t count, std::vector<std::int16_t>& output) {
    output.clear();
    if (samples == nullptr || count == 0) return;
    if (echo_ == nullptr && !CreateState()) {
        output.assign(samples, samples + count);
        return;
    }
    input_.insert(input_.end(), samples, samples + count);
    std::size_t used = 0;
    for (; input_.size() - used >= kFrameSamples; used += kFrameSamples) {
        // One reference frame is taken per microphone frame, which keeps the two streams in step.
        AecReference::Instance().Read(farEnd_.data(), kFrameSamples);
        const std::size_t at = output_.size();
        output_.resize(at + kFrameSamples);
        // Microphone first, speakers second: swapped, the filter would treat the voice as the
        // echo's source.
        speex_echo_cancellation(echo_, input_.data() + used, farEnd_.data(), output_.data() + at);
        speex_preprocess_run(residual_, output_.data() + at);
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(used));

    // With 960-sample frames and calls of 480, the first call finds nothing ready and returns
    // zeros, the second cancels a frame and returns its first half, and the third returns the
    // other half.
    output.assign(count, 0);
    const auto ready = static_cast<std::ptrdiff_t>(std::min<std::size_t>(count, output_.size()));
    std::copy_n(output_.begin(), ready, output.begin());
    output_.erase(output_.begin(), output_.begin() + ready);
}

void EchoCanceller::Reset() {
    input_.clear();
    output_.clear();
    if (echo_ == nullptr) return;
    speex_echo_state_reset(echo_);
    // The suppressor has no reset of its own; a fresh one forgets its echo and noise estimates.
    speex_preprocess_state_destroy(residual_);
    residual_ = NewResidualSuppressor(echo_);
    if (residual_ == nullptr) DestroyState();  // set up again, or passed through, by the next Process
}

}  // namespace vorlyn::audio
