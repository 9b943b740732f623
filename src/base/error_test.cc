/*
 * Checks how errors carry message, kind and cause through wrapping, how errno values map to kinds,
 * and which way cancellation travels between contexts.
 */
#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "base/context.h"

namespace tidyhawk {
namespace {

TEST(ErrorTest, WrapKeepsCauseAndKind) {
  Error cause = FromErrno(ENOENT);
  Error e = Error::Wrap("reading data/x.json", cause);
  // The system's text starts with a capital; the lower-case form here comes from TidyErrorMessage.
  EXPECT_EQ(e.message(), "reading data/x.json: no such file or directory");
  EXPECT_TRUE(e.IsNotFound());
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "no such file or directory");
  // Two wraps deep: root() must pass the middle error and reach the errno one.
  EXPECT_EQ(Error::Wrap("outer", e).root().message(), "no such file or directory");
}

TEST(ErrorTest, WrapWithAKindOfItsOwn) {
  // The outer kind replaces the cause's, which must stay readable through cause().
  Error e = Error::Wrap("could not reach the server", Error("timed out", ErrorKind::kTimeout), ErrorKind::kUnreachable);
  EXPECT_EQ(e.message(), "could not reach the server: timed out");
  EXPECT_EQ(e.kind(), ErrorKind::kUnreachable);
  EXPECT_EQ(e.cause()->kind(), ErrorKind::kTimeout);
  EXPECT_EQ(ErrorKindName(e.kind()), "unreachable");
  EXPECT_EQ(ErrorKindName(ErrorKind::kOther), "");
}

TEST(ErrorTest, KindsFromErrno) {
  EXPECT_EQ(FromErrno(EACCES).kind(), ErrorKind::kPermission);
  EXPECT_EQ(FromErrno(ENOTDIR).kind(), ErrorKind::kNotFound);
  EXPECT_EQ(FromErrno(EIO).kind(), ErrorKind::kOther);
}

TEST(ContextTest, ChildFollowsParentNotTheOtherWay) {
  auto root = Context::Background();
  auto child = root->Derive();
  auto grandchild = child->Derive();
  child->Cancel();
  EXPECT_FALSE(root->Cancelled());
  EXPECT_TRUE(child->Cancelled());
  EXPECT_TRUE(grandchild->Cancelled());
  // Its own flag is never set; Cancelled finds root's by walking up the parents.
  auto other = root->Derive();
  root->Cancel();
  EXPECT_TRUE(other->Cancelled());
}

}  // namespace
}  // namespace tidyhawk
