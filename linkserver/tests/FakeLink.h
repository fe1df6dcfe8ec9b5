/*
 * Implements the link layer interface with answers a test can set beforehand. A Shared block,
 * owned jointly by the fake and the test, holds both the settings and what was recorded, so the
 * test can read it even after the fake is gone. Requests from the transport layer end there, while
 * link reports go back through the queue that Open stored. Code that touches the block while other
 * threads use the fake must hold its mutex, as the methods here do.
 */
#pragma once
// A link layer for the transport layer's tests: it records the frames it
// is given, answers as a test sets it, and lets the test hand up what a
// link layer reports (frames from the controller, outcomes, link state).

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "kvo/linkserver/l2/Codes.h"
#include "kvo/linkserver/l2/LinkLayer.h"

namespace kvo::linkserver::test {

class FakeLink final : public LinkLayer {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<FrameRequest> frames;
    std::uint32_t queueResult = 0;
    std::uint32_t openResult = 0;
    bool linkUp = true;
    std::set<std::uint32_t> clients;
    // Ids count up from 10 and are not reused after a client leaves, so they stay clear of id 1,
    // which RegisterTransport hands out.
    std::uint32_t nextId = 10;
    std::size_t capacity = 18;
    LinkMessageQueue* messages = nullptr;
    bool closed = false;
    int reopens = 0;  // asks to open a lost device again
    std::uint32_t reopenResult = 0;
  };

  explicit FakeLink(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

  std::uint32_t Open(int, LinkMessageQueue* messages) override {
    std::lock_guard lock(s_->mutex);
    s_->messages = messages;
    return s_->openResult;
  }
  void Close() override {
    std::lock_guard lock(s_->mutex);
    s_->closed = true;
  }
  std::uint32_t RegisterTransport(std::uint32_t* id) override {
    *id = 1;
    return 0;
  }
  std::uint32_t RegisterClient(std::uint32_t* id) override {
    std::lock_guard lock(s_->mutex);
    // A full table leaves *id untouched; with the default capacity this meets the nineteenth
    // client.
    if (s_->clients.size() >= s_->capacity) return l2err::kNotRegistered;
    *id = s_->nextId++;
    s_->clients.insert(*id);
    return 0;
  }
  std::uint32_t UnregisterClient(std::uint32_t id) override {
    std::lock_guard lock(s_->mutex);
    return s_->clients.erase(id) ? 0 : l2err::kNotRegistered;
  }
  std::uint32_t QueueFrame(std::unique_ptr<FrameRequest> request) override {
    std::lock_guard lock(s_->mutex);
    // Id 1 passes without being in clients, because RegisterTransport does not enter it there.
    if (request->clientId != 1 && !s_->clients.count(request->clientId)) return l2err::kNotRegistered;
    if (request->destination < 1 || request->destination > 223) return l2err::kBadReceiver;
    if (!s_->linkUp) return l2err::kLinkDown;
    if (request->backoffRetries < 0 || request->backoffRetries > 10 || request->backoffTime < 0 ||
        request->backoffTime > 10000)
      return l2err::kBadBackoff;
    // The set result comes last, so it reaches only requests that passed the checks above; a
    // refused frame is not recorded.
    if (s_->queueResult != 0) return s_->queueResult;
    s_->frames.push_back(*request);
    return 0;
  }
  std::uint32_t Management(std::uint32_t clientId, std::uint32_t command, ManagementReply* reply) override {
    std::lock_guard lock(s_->mutex);
    if (!s_->clients.count(clientId)) return l2err::kNotRegistered;
    if (command == CONNECT_STATUS) {
      reply->result = s_->linkUp ? LINK_UP : LINK_DOWN;
      if (s_->linkUp) {
        reply->dataType = 1;
        reply->dataSize = 6;
        reply->data = {3, 1, 2, 3, 4, 0};
      }
      return 0;
    }
    if (command == REPORT_LINK_STATE) {
      LinkMessage m;
      m.clientId = clientId;
      m.kind = MSG_LINK_INDICATION;
      m.value = s_->linkUp ? LINK_UP : LINK_DOWN;
      m.requestId = s_->linkUp ? 1 : 0;
      if (s_->linkUp) m.data = {3, 1, 2, 3, 4, 0};
      // Before Open there is no queue: the report is dropped and the call still returns 0.
      if (s_->messages) s_->messages->Push(std::move(m));
      return 0;
    }
    return l2err::kUnknownCommand;
  }
  bool IsLinkUp() const override {
    std::lock_guard lock(s_->mutex);
    return s_->linkUp;
  }
  std::uint32_t Reopen() override {
    std::lock_guard lock(s_->mutex);
    ++s_->reopens;
    return s_->reopenResult;
  }

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace kvo::linkserver::test
