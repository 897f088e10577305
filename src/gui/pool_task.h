// A task for one of Qt's thread pools, made in the window's thread and run in
// the pool's. Qt queues it under its own lock, which the thread sanitizer cannot
// see (Qt is built without it): in that build the hand-over is told to the
// sanitizer here, so that what the task carries is not taken for a race while
// everything the task then does is still checked. Elsewhere a plain start.
#pragma once

#include <QThreadPool>

#include <functional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define TVN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TVN_THREAD_SANITIZER 1
#endif
#endif

#ifdef TVN_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace tvn {

template <class Task>
void StartInPool(QThreadPool& pool, Task task) {
#ifdef TVN_THREAD_SANITIZER
  // One mark per kind of task: nothing it reads is read before it is taken.
  static char handedOver;
  std::function<void()> run = [task = std::move(task)]() mutable {
    __tsan_acquire(&handedOver);
    task();
  };
  __tsan_release(&handedOver);  // the task is whole: what follows is Qt's
  pool.start(std::move(run));
#else
  pool.start(std::move(task));
#endif
}

}  // namespace tvn
