// Runs an engine job on a thread of its own and brings what it reports to the GUI thread as
// typed signals. Progress never blocks the worker: its events wait in a queue of ours, a progress
// value replaces the one before it while the window has not taken it yet, and the window takes
// the queue at most about 30 times a second. A member's start and end are never dropped and keep
// their order with the progress. Reports and questions wait for the user's answer.
//
// Every datum crosses between the threads under our own mutex; Qt's event queue only wakes the
// GUI thread, by a call that carries nothing. Qt's libraries are not built for the thread
// sanitizer, so a hand-over that only Qt's queue ordered would be invisible to it.
#pragma once

#include <QObject>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "archive/Job.h"
#include "archive/MemberRecord.h"
#include "platform/qt/Host.h"

class QWidget;

namespace quillpak {

class JobWorker final : public QObject {
    Q_OBJECT

public:
    // Runs on the worker thread, calling the observer it is given.
    using Job = std::function<JobResult(JobObserver& observer)>;

    // `owner` owns the boxes and the key dialog of the job's reports and questions; `cancel` is
    // the jobs' token, lent for the worker's life. GUI thread, as is everything here.
    JobWorker(QWidget* owner, CancelToken& cancel);
    // Stops a job still running: see Stop.
    ~JobWorker() override;

    // Starts `job`; none may be running.
    void Start(Job job);
    // Cancels a running job, declines its questions, and joins its thread. Events it had queued
    // are dropped and `finished` is not emitted.
    void Stop();
    bool Running() const { return thread.joinable(); }

signals:
    // A member (by its display name, with its size) or a piece (by its path, size -1) is begun.
    void memberStarted(const QString& name, qint64 memberSize);
    void progress(int percent);
    // The member's record is final; the worker goes on with the next one.
    void memberDone(quillpak::MemberRecord* member);
    // The member is left out: the user kept the file it would have replaced.
    void memberSkipped(quillpak::MemberRecord* member);
    void piecesProgress(int percent);
    // The thread has been joined.
    void finished(quillpak::JobResult result);

private:
    class Relay;
    struct Request;
    struct Item {
        JobEvent event;
        Request* request = nullptr;  // a report or question the worker waits on
        bool finished = false;
        JobResult result = JobResult::Done;
    };

    // Worker side.
    void Post(Item item);
    void Await(Request& request);

    // GUI side.
    Q_INVOKABLE void Wake();
    void Drain();
    void Deliver(Item& item);
    void Reply(Request& request);

    QWidget* owner;
    CancelToken& cancel;
    std::thread thread;
    QTimer pace;  // while it runs, the queue waits: about 30 takes a second are what a screen shows
    bool drainDue = false;
    std::deque<Item> taken;  // taken from the queue, not delivered yet

    std::mutex lock;  // guards everything below
    std::condition_variable answered;
    std::deque<Item> queue;
    bool wakePending = false;    // a Wake is on its way: the worker posts no other
    bool stopping = false;       // questions are declined at once
    Request* showing = nullptr;  // the request whose box is up
};

}  // namespace quillpak
