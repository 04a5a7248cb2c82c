// The worker thread, its queue of events, and the GUI side that takes the queue and answers the
// job's questions.
#include "platform/qt/JobWorker.h"

#include <QString>
#include <utility>

namespace quillpak {

namespace {

// A screen shows about 30 changes a second; more only cost the GUI thread.
constexpr int kPaceMilliseconds = 33;

bool IsProgress(const JobEvent& event) {
    return event.kind == JobEvent::Kind::Progress || event.kind == JobEvent::Kind::PiecesProgress;
}

}  // namespace

// A report or question the worker waits on. What it points to lives on the worker's stack, which
// stays put until `answered`.
struct JobWorker::Request {
    const JobReport* report = nullptr;
    const JobQuestion* question = nullptr;
    const std::string* archiveName = nullptr;
    // Written by the GUI thread under the lock; left at the defaults (declined) by Stop.
    bool answered = false;
    quillpak::Answer answer = quillpak::Answer::Cancel;
    bool given = false;
    std::string key;
};

// The job's observer, called on the worker thread only.
class JobWorker::Relay final : public JobObserver {
public:
    explicit Relay(JobWorker& worker) : worker(worker) {}

    void MemberStarted(const MemberRecord& member) override {
        Tell(JobEvent::Kind::Started, member.displayName, 0, nullptr, member.fileSize);
    }
    void PieceStarted(const std::string& path) override { Tell(JobEvent::Kind::Started, path); }
    void Progress(int percent) override { Tell(JobEvent::Kind::Progress, {}, percent); }
    void MemberDone(MemberRecord& member) override {
        Tell(JobEvent::Kind::MemberDone, {}, 0, &member);
    }
    void MemberSkipped(MemberRecord& member) override {
        Tell(JobEvent::Kind::MemberSkipped, {}, 0, &member);
    }
    void PiecesProgress(int percent) override { Tell(JobEvent::Kind::PiecesProgress, {}, percent); }
    void Beep() override { Tell(JobEvent::Kind::Beep); }

    void Failed(const JobReport& report) override {
        Request request;
        request.report = &report;
        worker.Await(request);
    }
    quillpak::Answer Ask(const JobQuestion& question) override {
        Request request;
        request.question = &question;
        worker.Await(request);
        return request.answer;
    }
    bool AskKey(const std::string& archiveName, std::string& key) override {
        Request request;
        request.archiveName = &archiveName;
        request.key = key;
        worker.Await(request);
        if (request.given) key = std::move(request.key);
        return request.given;
    }

private:
    void Tell(JobEvent::Kind kind, std::string name = {}, int percent = 0,
              MemberRecord* member = nullptr, int64_t memberSize = -1) {
        Item item;
        item.event = {kind, std::move(name), percent, member, memberSize};
        TheHost().SeeWorkerEvent(item.event);
        worker.Post(std::move(item));
    }

    JobWorker& worker;
};

JobWorker::JobWorker(QWidget* owner, CancelToken& cancel) : owner(owner), cancel(cancel) {
    pace.setSingleShot(true);
    pace.setInterval(kPaceMilliseconds);
    connect(&pace, &QTimer::timeout, this, [this] {
        if (!std::exchange(drainDue, false)) return;
        Drain();
    });
}

JobWorker::~JobWorker() {
    Stop();
}

void JobWorker::Start(Job job) {
    thread = std::thread([this, job = std::move(job)] {
        Relay relay(*this);
        Item last;
        last.finished = true;
        last.result = job(relay);
        Post(std::move(last));
    });
}

void JobWorker::Stop() {
    if (!thread.joinable()) return;
    cancel.Cancel();
    {
        std::lock_guard guard(lock);
        stopping = true;
        if (showing) showing->answered = true;
        showing = nullptr;
        for (std::deque<Item>* items : {&queue, &taken}) {
            for (Item& item : *items) {
                if (item.request) item.request->answered = true;
            }
            items->clear();
        }
    }
    answered.notify_all();
    thread.join();
    std::lock_guard guard(lock);
    stopping = false;
    queue.clear();
    wakePending = false;
    drainDue = false;
    pace.stop();
}

// A newer percent of the same kind replaces one the window has not taken yet; anything else
// queues, so starts and ends are kept in their order with the progress.
void JobWorker::Post(Item item) {
    bool wake = false;
    {
        std::lock_guard guard(lock);
        if (stopping) return;
        Item* last = queue.empty() ? nullptr : &queue.back();
        if (IsProgress(item.event) && last && !last->request && !last->finished &&
            last->event.kind == item.event.kind) {
            last->event.percent = item.event.percent;
        } else {
            queue.push_back(std::move(item));
        }
        wake = !std::exchange(wakePending, true);
    }
    // By name: the queued call then carries no object of ours across the threads.
    if (wake) QMetaObject::invokeMethod(this, "Wake", Qt::QueuedConnection);
}

void JobWorker::Await(Request& request) {
    std::unique_lock guard(lock);
    if (stopping) return;
    Item item;
    item.request = &request;
    queue.push_back(std::move(item));
    const bool wake = !std::exchange(wakePending, true);
    guard.unlock();
    if (wake) QMetaObject::invokeMethod(this, "Wake", Qt::QueuedConnection);
    guard.lock();
    answered.wait(guard, [&] { return request.answered; });
}

void JobWorker::Wake() {
    if (pace.isActive()) {
        drainDue = true;
        return;
    }
    Drain();
}

// Takes what the worker queued so far, once: what it queues meanwhile waits for the next take,
// so a worker that never pauses is still seen at the screen's pace. Delivering may run a nested
// event loop (a box, the next job's start); a Wake met there delivers the rest of this take
// before the newer items, so the order holds.
void JobWorker::Drain() {
    pace.start();
    {
        std::lock_guard guard(lock);
        for (Item& item : queue) taken.push_back(std::move(item));
        queue.clear();
        wakePending = false;
    }
    while (!taken.empty()) {
        Item item = std::move(taken.front());
        taken.pop_front();
        Deliver(item);
    }
}

void JobWorker::Deliver(Item& item) {
    if (item.request) return Reply(*item.request);
    if (item.finished) {
        // The thread's last step was queuing this item.
        thread.join();
        emit finished(item.result);
        return;
    }
    const JobEvent& event = item.event;
    switch (event.kind) {
        case JobEvent::Kind::Started:
            emit memberStarted(QString::fromLocal8Bit(event.name), event.memberSize);
            break;
        case JobEvent::Kind::Progress:
            emit progress(event.percent);
            break;
        case JobEvent::Kind::MemberDone:
            emit memberDone(event.member);
            break;
        case JobEvent::Kind::MemberSkipped:
            emit memberSkipped(event.member);
            break;
        case JobEvent::Kind::PiecesProgress:
            emit piecesProgress(event.percent);
            break;
        case JobEvent::Kind::Beep:
            TheHost().Beep();
            break;
    }
}

// The worker waits, so what the request points to holds still while the box is up.
void JobWorker::Reply(Request& request) {
    {
        std::lock_guard guard(lock);
        showing = &request;
    }
    HostObserver host(owner);
    quillpak::Answer answer = quillpak::Answer::Cancel;
    bool given = false;
    std::string key = request.key;
    if (request.report) {
        host.Failed(*request.report);
    } else if (request.question) {
        answer = host.Ask(*request.question);
    } else {
        given = host.AskKey(*request.archiveName, key);
    }
    {
        std::lock_guard guard(lock);
        // Stop declined it meanwhile, and the worker has gone on without it.
        if (showing != &request) return;
        showing = nullptr;
        request.answer = answer;
        request.given = given;
        request.key = std::move(key);
        request.answered = true;
    }
    answered.notify_all();
}

}  // namespace quillpak
