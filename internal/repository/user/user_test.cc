/*
 * Runs the user repository against a real database. SetUp first creates a database named after the
 * test, then connects a repository to it; each test drives the repository's coroutines one at a
 * time through Run, which blocks until the result is there. Expected errors are compared by
 * message text, so rewording a message breaks these tests.
 */
#include "internal/repository/user/user.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

#include "internal/database/pool.h"
#include "tests/support/support.h"

namespace tracker::repository::user {
namespace {

using testing::TestPg;

// A database of the running test's own: tests run at the same time.
std::string PerTestDatabase() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // PostgreSQL names hold at most 63 bytes. The prefix takes 16, leaving 47 for the test's name:
  // the 51 characters of OnlyTheRightPairPassesAndEveryOtherGetsTheSameError lose their last four.
  // Tests alike in their first 47 characters would share a database.
  return (std::string("user_repository_") + test->name()).substr(0, 63);
}

class UserRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CreateDatabase(pg_, db_);
    users_ = Connect(pg_.password);
  }

  // Takes the password separately so that a test can connect with a wrong one. Making the client
  // is expected to succeed even then; the failure shows at the first query.
  std::shared_ptr<Repository> Connect(const std::string& password) {
    TestPg pg = pg_;
    pg.password = password;
    auto client = database::TryNewClient(ctx_, pg.ConnString(db_));
    EXPECT_TRUE(client) << client.error().message;
    return NewRepository(std::move(*client));
  }

  // Runs one operation of the repository to its end.
  template <class T>
  T Run(boost::asio::awaitable<T> operation) {
    std::optional<T> result;
    boost::asio::co_spawn(io_, std::move(operation), [&](std::exception_ptr failure, T value) {
      // Thrown from a handler, the exception leaves io_.run() and so reaches the test.
      if (failure) std::rethrow_exception(failure);
      result = std::move(value);
    });
    // An io_context that has run out of work stays stopped, so without restart the second Run of a
    // test would return at once with no result.
    io_.restart();
    io_.run();
    return std::move(*result);
  }

  User Add(std::string login, std::string password) {
    auto created = Run(users_->Create(ctx_, {.Login = login, .Password = password}));
    EXPECT_TRUE(created) << created.error().message;
    return *created;
  }

  Result<User> Check(std::string login, std::string password) {
    return Run(users_->CheckCredentials(ctx_, std::move(login), std::move(password)));
  }

  TestPg pg_ = TestPg::FromEnv();
  const std::string db_ = PerTestDatabase();
  // Declared before ctx_, which holds its address, and before users_, so that the repository is
  // destroyed while the io_context still exists.
  boost::asio::io_context io_;
  Context ctx_{&io_};
  std::shared_ptr<Repository> users_;
};

TEST_F(UserRepositoryTest, CreatedUsersAreFoundByIdByLoginAndInTheList) {
  User ann = Add("ann", "pw1");
  User ben = Add("ben", "pw2");
  EXPECT_EQ(ann.Login, "ann");
  EXPECT_NE(ann.ID, ben.ID);

  EXPECT_EQ(Run(users_->FindOne(ctx_, ann.ID)).value(), ann);
  EXPECT_EQ(Run(users_->FindByLogin(ctx_, "ben")).value(), ben);
  EXPECT_EQ(Run(users_->FindByLogin(ctx_, "cid")).value(), std::nullopt);
  EXPECT_EQ(Run(users_->Find(ctx_)).value(), (std::vector<User>{ann, ben}));
}

TEST_F(UserRepositoryTest, CreateRefusesEmptyFieldsAndTakenLogins) {
  User ann = Add("ann", "pw");
  struct Case {
    CreateUserDTO dto;
    std::string error;
  };
  // The first two cases stop at validation; the third gets as far as the insert, which returns no
  // row because the login conflicts.
  const Case cases[] = {
      {{"", "pw"}, "login is empty"},
      {{"ben", ""}, "password is empty"},
      {{"ann", "other"}, "user \"ann\" already exists"},
  };
  for (const Case& c : cases) {
    auto created = Run(users_->Create(ctx_, c.dto));
    ASSERT_FALSE(created) << c.dto.Login;
    EXPECT_EQ(created.error().message, c.error);
  }
  // The refused create for ann must leave neither a second row nor the password "other" behind.
  EXPECT_EQ(Run(users_->Find(ctx_)).value(), std::vector<User>{ann});
  EXPECT_TRUE(Check("ann", "pw"));
}

TEST_F(UserRepositoryTest, OnlyTheRightPairPassesAndEveryOtherGetsTheSameError) {
  User ann = Add("ann", "secret");
  EXPECT_EQ(Check("ann", "secret").value(), ann);
  // The explicit length 4 keeps the NUL in the last login; FindCredential treats such a login as
  // unknown without asking the database.
  const std::pair<std::string, std::string> refused[] = {
      {"ann", "Secret"},
      {"ann", "secret "},
      {"ann", ""},
      {"Ann", "secret"},
      {"nobody", "secret"},
      {"", ""},
      {std::string("ann\0", 4), "secret"},
  };
  for (const auto& [login, password] : refused) {
    auto checked = Check(login, password);
    ASSERT_FALSE(checked) << login << " / " << password;
    EXPECT_EQ(checked.error().message, kInvalidCredentials);
  }
}

TEST_F(UserRepositoryTest, UpdateSetsLoginAndPassword) {
  User ann = Add("ann", "old");
  auto updated = Run(users_->Update(ctx_, ann.ID, {.Login = "anna", .Password = "new"}));
  ASSERT_TRUE(updated) << updated.error().message;
  // Add sets no display name, so the name follows the login from ann to anna.
  EXPECT_EQ(*updated, (User{ann.ID, "anna", "anna"}));
  EXPECT_FALSE(Check("ann", "old"));
  EXPECT_FALSE(Check("anna", "old"));
  EXPECT_TRUE(Check("anna", "new"));

  // Ann is the only user here, so the next id belongs to nobody.
  EXPECT_EQ(Run(users_->Update(ctx_, ann.ID + 1, {"x", "y"})).error().message, "user not found");
  EXPECT_EQ(Run(users_->Update(ctx_, ann.ID, {"anna", ""})).error().message, "password is empty");
  EXPECT_TRUE(Check("anna", "new"));
}

TEST_F(UserRepositoryTest, RemovedUserIsGoneEverywhere) {
  User ann = Add("ann", "pw");
  EXPECT_EQ(Run(users_->Remove(ctx_, ann.ID)).value(), 1u);
  EXPECT_EQ(Run(users_->Remove(ctx_, ann.ID)).error().message, "user not found");
  // FindOne reports a missing row as an error, while FindByLogin succeeds with an empty optional.
  EXPECT_EQ(Run(users_->FindOne(ctx_, ann.ID)).error().message, "no rows in result set");
  EXPECT_EQ(Run(users_->FindByLogin(ctx_, "ann")).value(), std::nullopt);
  EXPECT_EQ(Check("ann", "pw").error().message, kInvalidCredentials);
}

TEST_F(UserRepositoryTest, AFailingStoreIsNotTakenForARefusedPair) {
  Add("ann", "pw");
  std::shared_ptr<Repository> refused_by_database = Connect("not-the-password");
  auto checked =
      Run(refused_by_database->CheckCredentials(ctx_, std::string("ann"), std::string("pw")));
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().message, kInvalidCredentials);
  EXPECT_TRUE(checked.error().message.starts_with("failed to connect to"))
      << checked.error().message;
}

}  // namespace
}  // namespace tracker::repository::user
