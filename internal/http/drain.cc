/*
 * Keeps an intrusive list of members and tells those in it when the drain begins.
 */
#include "internal/http/drain.h"

namespace tracker::http {

boost::asio::awaitable<void> Drain::Wait() { co_await began_.Wait(); }

void Drain::Join(Member& member) {
  member.previous_ = nullptr;
  member.next_ = members_;
  if (members_ != nullptr) members_->previous_ = &member;
  members_ = &member;
}

// A member outside the list has null links and is not the head, so leaving twice changes nothing.
void Drain::Leave(Member& member) {
  if (member.previous_ != nullptr) {
    member.previous_->next_ = member.next_;
  } else if (members_ == &member) {
    members_ = member.next_;
  }
  if (member.next_ != nullptr) member.next_->previous_ = member.previous_;
  member.previous_ = member.next_ = nullptr;
}

void Drain::Begin() {
  if (draining_) return;
  // Set before anyone is woken, so that whatever runs next already sees draining() as true.
  draining_ = true;
  began_.Fire();
  for (Member* member = members_; member != nullptr;) {
    Member* next = member->next_;  // read first: telling a member may end it
    member->OnDrain();
    member = next;
  }
}

}  // namespace tracker::http
