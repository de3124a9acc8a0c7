// Handing work from background threads to the main thread.
#pragma once

#include <functional>

// Posts FN to the main thread's event loop. Closures capture their object as QPointer and
// check it there, on the main thread, before touching anything.
void postToMain(std::function<void()> fn);
