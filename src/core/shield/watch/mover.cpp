/*
 * Runs quarantines either on the calling thread or on a worker that the caller waits for within
 * the poll's budget. A worker that outlasts the wait stays in the list of moves until a later call
 * collects it, joins its thread and hands over the file with its result. The caller and the worker
 * meet only through the mutex, condition variable and done flag of the shared move.
 */
#include "core/shield/watch/mover.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/app/app.h"

namespace tovali {

// A quarantine that may run on a thread of its own.
struct Mover::Move {
  HandledFile file;
  FileSpot spot;
  std::mutex mu;
  std::condition_variable cv;
  // Set under mu together with result, so whoever sees it true finds the result filled in.
  bool done = false;
  std::optional<Result<QuarantineItem>> result;
  std::thread thread;
};

Mover::~Mover() {
  // Destroying a std::thread that is still joinable ends the program, and the worker uses this
  // object's members.
  for (auto& m : moves_)
    if (m->thread.joinable()) m->thread.join();
}

std::optional<Mover::Ended> Mover::move(HandledFile file, FileSpot spot, bool may_finish_later) {
  auto move = std::make_shared<Move>();
  move->file = std::move(file);
  move->spot = std::move(spot);
  // Only one move is left running at a time: while one runs, the next ones
  // are made here, as the first scan makes them.
  const bool may_run_on = may_finish_later && moves_.empty();
  const Stopwatch& stopwatch = *app_.platform.stopwatch;
  const auto began = stopwatch.now();
  auto moved = run(move, may_run_on ? std::optional(budget_) : std::nullopt);
  if (may_run_on) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(stopwatch.now() - began);
    // With a budget of 500 ms, a move that took 200 leaves 300 for the next, and one that took 700
    // leaves 0.
    budget_ = spent < budget_ ? budget_ - spent : std::chrono::milliseconds(0);
  }
  if (!moved) {
    moves_.push_back(std::move(move));
    return std::nullopt;
  }
  return Ended{std::move(move->file), std::move(*moved)};
}

std::optional<Result<QuarantineItem>> Mover::run(const std::shared_ptr<Move>& move,
                                                 std::optional<std::chrono::milliseconds> wait) {
  // The raw pointer does not keep the move alive: the caller or moves_ must hold it until the
  // thread is joined.
  auto work = [this, m = move.get()] {
    std::optional<Result<QuarantineItem>> r;
    try {
      r.emplace(vault_.quarantine(app_, hasher_, m->spot, std::filesystem::path(m->file.path), m->file.record));
    } catch (const std::exception& e) {
      r.emplace(fail(std::string("Could not move file: ") + e.what()));
    }
    std::lock_guard lock(m->mu);
    m->result = std::move(r);
    m->done = true;
    m->cv.notify_all();
  };
  if (!wait) {
    work();
    return std::move(move->result);
  }
  try {
    move->thread = std::thread(work);
  } catch (const std::system_error&) {
    work();  // no thread to be had: the poll waits for the move
  }
  {
    std::unique_lock lock(move->mu);
    // On a timeout the worker is still using the move, so the caller has to store it.
    if (!app_.platform.stopwatch->wait_for(lock, move->cv, *wait, [&] { return move->done; })) return std::nullopt;
  }
  if (move->thread.joinable()) move->thread.join();
  return std::move(move->result);
}

void Mover::take_ended(bool wait, const std::function<void(Ended&)>& ended) {
  for (std::size_t i = 0; i < moves_.size();) {
    std::shared_ptr<Move> m = moves_[i];
    {
      std::unique_lock lock(m->mu);
      if (wait) m->cv.wait(lock, [&] { return m->done; });
      if (!m->done) {
        // Step on only past a move that is kept; erasing one brings the next to the same index.
        ++i;
        continue;
      }
    }
    if (m->thread.joinable()) m->thread.join();
    moves_.erase(moves_.begin() + static_cast<std::ptrdiff_t>(i));
    Ended e{std::move(m->file), std::move(*m->result)};
    ended(e);
  }
}

}  // namespace tovali
