// SimpleMutex over a POSIX mutex.
#include "SimpleMutex.h"

#include "NetAssert.h"

// Ties a pthread mutex to the object's lifetime; Lock and Unlock must pair on one thread, and
// destruction needs it unlocked.
SimpleMutex::SimpleMutex()
{
    int error = pthread_mutex_init(&mutex, nullptr);
    NET_ASSERT(error==0);
}

SimpleMutex::~SimpleMutex()
{
    pthread_mutex_destroy(&mutex);
}

void SimpleMutex::Lock()
{
    int error = pthread_mutex_lock(&mutex);
    NET_ASSERT(error==0);
}

void SimpleMutex::Unlock()
{
    int error = pthread_mutex_unlock(&mutex);
    NET_ASSERT(error==0);
}
