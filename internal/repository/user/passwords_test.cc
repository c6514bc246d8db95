/*
 * Tests password hashing from inside coroutines, as callers use it. RunOnIo gives each test its
 * own io_context and drives it on the test's thread until the coroutine ends. One test covers what
 * a hash looks like and which passwords match it; the other covers which thread the caller waits
 * and resumes on.
 */
#include "internal/repository/user/passwords.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>

namespace tracker::repository::user {
namespace {

// Runs `body` as a coroutine on a fresh io_context until it ends.
void RunOnIo(const std::function<boost::asio::awaitable<void>(boost::asio::io_context&)>& body) {
  // The coroutine reads the captures of the lambda held in `body`, so that object has to outlive
  // it; it does, because run() is called before this function returns.
  boost::asio::io_context io;
  bool finished = false;
  boost::asio::co_spawn(io, body(io), [&](std::exception_ptr error) {
    finished = true;
    // Rethrowing here carries the exception out of io.run() and into the test, which then fails
    // instead of ending quietly.
    if (error) std::rethrow_exception(error);
  });
  io.run();
  EXPECT_TRUE(finished);
}

TEST(Passwords, HashIsSaltedArgon2idThatVerifiesOnlyItsPassword) {
  Passwords passwords;
  RunOnIo([&](boost::asio::io_context&) -> boost::asio::awaitable<void> {
    auto first = co_await passwords.Hash("correct horse");
    auto second = co_await passwords.Hash("correct horse");
    // EXPECT rather than ASSERT: the ASSERT macros contain a plain return, which a coroutine does
    // not allow.
    EXPECT_TRUE(first.has_value() && second.has_value());
    EXPECT_TRUE(first->starts_with("$argon2id$")) << *first;
    EXPECT_EQ(first->find("correct horse"), std::string::npos);
    EXPECT_NE(*first, *second);  // a fresh salt each time
    // Results are taken before the checks: GCC 12 loops on a co_await inside a condition.
    bool first_matches = co_await passwords.Verify(*first, "correct horse");
    bool second_matches = co_await passwords.Verify(*second, "correct horse");
    bool blank_added_matches = co_await passwords.Verify(*first, "correct horse ");
    bool empty_matches = co_await passwords.Verify(*first, "");
    bool malformed_matches = co_await passwords.Verify("not a hash", "correct horse");
    EXPECT_TRUE(first_matches);
    EXPECT_TRUE(second_matches);
    EXPECT_FALSE(blank_added_matches);
    EXPECT_FALSE(empty_matches);
    EXPECT_FALSE(malformed_matches);
  });
}

TEST(Passwords, TheCallersThreadStaysFreeAndTheCallerResumesOnIt) {
  Passwords passwords;
  RunOnIo([&](boost::asio::io_context& io) -> boost::asio::awaitable<void> {
    // Runs only if the coroutine gives its thread back while the hash is made.
    bool other_work_ran = false;
    auto note_other_work = [&] { other_work_ran = true; };

    // Posted before the call, so it already waits in the queue when the coroutine suspends. One
    // thread runs the context, so the flag can be set only during that wait.
    boost::asio::post(io, note_other_work);
    auto hash = co_await passwords.Hash("x");
    EXPECT_TRUE(other_work_ran);
    // True only on a thread that is inside io.run(); resuming on a hashing worker would give
    // false.
    EXPECT_TRUE(io.get_executor().running_in_this_thread());

    // Cleared before each further call, or the earlier success would hide a call that blocks the
    // thread.
    other_work_ran = false;
    boost::asio::post(io, note_other_work);
    bool matches = co_await passwords.Verify(*hash, "x");
    EXPECT_TRUE(matches);
    EXPECT_TRUE(other_work_ran);
    EXPECT_TRUE(io.get_executor().running_in_this_thread());

    other_work_ran = false;
    boost::asio::post(io, note_other_work);
    co_await passwords.VerifyDummy("x");
    EXPECT_TRUE(other_work_ran);
    EXPECT_TRUE(io.get_executor().running_in_this_thread());
  });
}

}  // namespace
}  // namespace tracker::repository::user
