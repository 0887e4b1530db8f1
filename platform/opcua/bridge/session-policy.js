"use strict";
// Sessions no client can hoard: the timeout a client asks for is capped, the limit leaves
// room for many clients, and at the limit a new session takes the place of one whose client
// is gone (no open secure channel) instead of being refused.

// A session of a vanished client holds its place at most this long.
const MAX_SESSION_TIMEOUT_MS = 60000;
// Far more than one client opens by accident; secure channels get the same room.
const MAX_SESSIONS = 100;

function cappedTimeout(requested) {
  // Zero or nonsense keeps the library's own default.
  if (!(requested > 0)) return requested;
  return Math.min(requested, MAX_SESSION_TIMEOUT_MS);
}

// The session whose client went away longest ago, or none.
function abandonedSession(engine) {
  let oldest = null;
  for (const session of engine.getSessions()) {
    if (!session.aborted) continue;
    if (!oldest || session.clientLastContactTime > oldest.clientLastContactTime) oldest = session;
  }
  return oldest;
}

// Wraps the server's handling of CreateSession; call once, before the server starts.
function applySessionPolicy(server) {
  const create = server._on_CreateSessionRequest;
  server._on_CreateSessionRequest = async function createSession(message, channel) {
    const request = message.request;
    request.requestedSessionTimeout = cappedTimeout(request.requestedSessionTimeout);
    if (this.currentSessionCount >= this.engine.serverCapabilities.maxSessions) {
      const abandoned = abandonedSession(this.engine);
      if (abandoned) this.engine.closeSession(abandoned.authenticationToken, false, "Forcing");
    }
    return create.call(this, message, channel);
  };
}

module.exports = { MAX_SESSIONS, MAX_SESSION_TIMEOUT_MS, applySessionPolicy };
