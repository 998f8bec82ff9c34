#pragma once
// Long waits on work outside the process (another process drawing). A pool
// whose thread waits so runs its other tasks on another thread meanwhile, so
// that a few such waits never hold every worker.
namespace project::thelib::long_wait {

class Listener {
public:
    // Called on the waiting thread; neither may throw.
    virtual void began() noexcept = 0;
    virtual void ended() noexcept = 0;

protected:
    ~Listener() = default;
};

// The listener told of the calling thread's waits from now on (none: no one).
void listen(Listener* listener);

// The calling thread waits while this lives.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Listener* listener_;
};

}  // namespace project::thelib::long_wait
