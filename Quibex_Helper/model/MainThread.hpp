#pragma once
// The model, its log and the views are confined to one thread. The first thread that touches them
// becomes that thread (the application binds it explicitly at start); any other thread is a
// programming error and stops the process with a message, in release builds too.

namespace quibex::MainThread {

void bindToCurrentThread();
bool isCurrent();
void check(const char* where);

} // namespace quibex::MainThread
