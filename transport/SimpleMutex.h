// A plain POSIX mutex wrapper.
#pragma once
#include <pthread.h>

// A plain (not recursive) POSIX mutex. A failure to create, lock or unlock it is a programming
// error and ends the process.
class SimpleMutex {
public:
    SimpleMutex();
    ~SimpleMutex();
    SimpleMutex(const SimpleMutex&) = delete;
    SimpleMutex& operator=(const SimpleMutex&) = delete;

    void Lock();
    void Unlock();

private:
    pthread_mutex_t mutex;
};
