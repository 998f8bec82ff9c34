/*
 * A thread-local holds each thread's listener; a Scope captures it when built, so its ended()
 * reaches that same listener.
 */
#include "thelib/base/long_wait.h"

namespace project::thelib::long_wait {

namespace {
thread_local Listener* current = nullptr;
}  // namespace

void listen(Listener* listener) { current = listener; }

Scope::Scope() : listener_(current) {
    if (listener_) listener_->began();
}

Scope::~Scope() {
    if (listener_) listener_->ended();
}

}  // namespace project::thelib::long_wait
