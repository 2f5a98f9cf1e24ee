#include "simcard/sout_measure.h"

#include <cmath>

namespace simcard {

SoutMeter::SoutMeter(int samplesPerFrame)
    : n_(samplesPerFrame), waiting_((kServiceLatency + samplesPerFrame - 1) / samplesPerFrame + kSlack) {}

void SoutMeter::Reach(uint64_t frame) {
    while (frame >= oldest_ + waiting_.size()) {
        Slot(oldest_) = Frame{};
        ++oldest_;
    }
}

void SoutMeter::AddSin(int16_t sin, double echo, double nearEnd) {
    Reach(playing_);
    Frame &f = Slot(playing_);
    if (playing_ >= oldest_) {
        f.echo += echo * echo;
        f.nearEnd += nearEnd * nearEnd;
        f.in += double(sin) * sin;
    }
    if (++playFill_ < n_) return;
    playFill_ = 0;
    if (playing_ >= oldest_) f.played = true;
    ++playing_;
    CountReady();
}

void SoutMeter::AddSout(int16_t sout) {
    if (sout != 0) silent_ = false;
    if (answerFill_ < 0) {
        ++answerFill_;
        return;
    }
    Reach(answering_);
    Frame &f = Slot(answering_);
    if (answering_ >= oldest_) f.out += double(sout) * sout;
    if (++answerFill_ < n_) return;
    answerFill_ = 0;
    if (answering_ >= oldest_) f.answered = true;
    ++answering_;
    CountReady();
}

void SoutMeter::CountReady() {
    // Speech well above the line noise in a frame.
    const double speech = n_ * 30.0 * 30.0;
    for (Frame *f = &Slot(oldest_); f->played && f->answered; f = &Slot(oldest_)) {
        if (f->echo >= speech && f->nearEnd == 0.0) {
            farSin_ += f->in;
            farSout_ += f->out;
            ++farFrames_;
        } else if (f->nearEnd >= speech && f->echo < speech / 100.0) {
            nearTalker_ += f->nearEnd;
            nearSout_ += f->out;
            ++nearFrames_;
        }
        *f = Frame{};
        ++oldest_;
    }
}

SoutMeasure SoutMeter::Result() const {
    SoutMeasure result;
    result.silent = silent_;
    result.farFrames = farFrames_;
    result.nearFrames = nearFrames_;
    if (farFrames_ > 0 && farSout_ > 0.0) result.echoReductionDb = 10.0 * std::log10(farSin_ / farSout_);
    if (nearFrames_ > 0) {
        result.nearSoutZero = nearSout_ == 0.0;
        if (nearSout_ > 0.0) result.nearKeptDb = 10.0 * std::log10(nearSout_ / nearTalker_);
    }
    return result;
}

}  // namespace simcard
