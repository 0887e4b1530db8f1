"use strict";
// After a publish answer the SDK looks, on the next turn of the event loop, for notifications
// queued since, and to find them walks every monitored item of the subscription. Our values
// arrive in slices between which the loop turns, so that walk followed every slice: with 100 000
// monitored items it took most of the bridge's time and the delivered rate collapsed. Here what
// did not fit in the answer just sent still goes out at once; what was queued since waits for the
// subscription's next publishing cycle, as a client that chose that interval expects.
function pacePublishing(Subscription) {
  const flush = Subscription && Subscription.prototype._flushRemainingNotifications;
  if (typeof flush !== "function" || flush.paced) return false;
  const paced = function flushWhatDidNotFit() {
    if (!this.hasPendingNotifications) return undefined;
    return flush.call(this);
  };
  paced.paced = true;
  Subscription.prototype._flushRemainingNotifications = paced;
  return true;
}

module.exports = { pacePublishing };
