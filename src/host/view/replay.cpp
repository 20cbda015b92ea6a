#include "host/view/replay.h"

namespace view {

void Replay::prepare() {
  live_ = !viewer_.target() || *viewer_.target() == 0;
  restart_ = false;
  warming_ = false;
}

void Replay::begin(host::Show& show) {
  show_ = &show;
  if (live_) viewer_.reached();
}

pc::RunResult Replay::runUntilDone(const std::function<std::unique_ptr<host::Show>(bool again)>& make) {
  for (bool again = false;; again = true) {
    prepare();
    show_ = nullptr;
    run_.reset();  // the last run's show goes before the next is made
    run_ = make(again);
    begin(*run_);
    const pc::RunResult result = run_->run();
    if (!restart_) return result;
  }
}

bool Replay::seek(pc::Time target) {
  if (target >= show_->machine().now()) {
    catchUp(target);
    return false;
  }
  // The viewer holds the target for the next run, where prepare() reads it: 0 starts live, a later
  // one catches up.
  viewer_.seekTo(target);
  restart_ = true;
  return true;
}

void Replay::reconnect() {
  if (show_->card()) show_->card()->connect(show_->machine().host());
}

void Replay::catchUp(pc::Time target) {
  viewer_.seekTo(target);
  live_ = false;
  warming_ = false;
  reconnect();  // mixes nothing from here
  if (target <= show_->machine().now() + kWarmUp) startWarming();
}

// The card mixes again, to the front end's path, which drops what it makes of it.
void Replay::startWarming() {
  warming_ = true;
  if (!show_->card()) return;
  reconnect();
  if (warm) warm(show_->card()->framesAtRate());
}

void Replay::goLive() {
  if (warming_) {
    if (show_->card()) show_->card()->flush();
    if (warmed) warmed();
    warming_ = false;
  }
  live_ = true;
  viewer_.reached();
  reconnect();
}

bool Replay::passes(const pc::Frame& frame) {
  // A seek back is under way: what this run shows until it ends is not the moment's.
  if (restart_) return false;
  if (live_) return true;
  const auto target = viewer_.target();
  if (!warming_ && target && frame.time + kWarmUp >= *target) startWarming();
  if (viewer_.catchingUp(frame.time)) return false;
  goLive();
  return true;
}

}  // namespace view
