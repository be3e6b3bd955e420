#pragma once
// Tasks for the thread that runs the default GLib main context.
#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// Tasks for the UI thread. Draining happens in an idle source of the default
// main context; once closed, pending tasks are dropped (so a waiter learns
// that its task will never run) and new ones are refused.
class UiQueue : public std::enable_shared_from_this<UiQueue> {
public:
    bool post(std::function<void()> task) {
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            tasks_.push_back(std::move(task));
            schedule = !scheduled_;
            scheduled_ = true;
        }
        if (schedule) {
            g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, new std::shared_ptr<UiQueue>(shared_from_this()),
                            [](gpointer p) { delete static_cast<std::shared_ptr<UiQueue>*>(p); });
        }
        return true;
    }

    void close() {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(tasks_);
        }
    }

private:
    static gboolean drain(gpointer data) {
        auto& self = *static_cast<std::shared_ptr<UiQueue>*>(data);
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(self->mutex_);
            batch.swap(self->tasks_);
            self->scheduled_ = false;
            if (self->closed_) return G_SOURCE_REMOVE;
        }
        for (auto& task : batch) {
            {
                std::lock_guard lock(self->mutex_);
                if (self->closed_) break;
            }
            task();
        }
        return G_SOURCE_REMOVE;
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool closed_ = false;
    bool scheduled_ = false;
};

}  // namespace platform
