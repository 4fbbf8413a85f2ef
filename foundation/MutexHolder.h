#pragma once
// Holds the single-instance mutex of the running copy. It starts empty, takes the mutex once it
// is created, can let it go early (ExitInstance releases it), and lets go of a mutex still held
// when it is destroyed among the static objects at exit.
#include "platform/NamedMutex.h"

#include <memory>

class MutexHolder {
public:
    void Take(std::unique_ptr<platform::NamedMutex> mutex) { held = std::move(mutex); }
    bool Holds() const { return held != nullptr; }
    // A lock file's mutex is released by closing it, so release and close are one step here.
    void Close() { held.reset(); }

private:
    std::unique_ptr<platform::NamedMutex> held;
};
