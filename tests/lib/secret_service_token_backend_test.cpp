/*
 * Runs SecretServiceTokenBackend against a real Secret Service on the session bus, but only when
 * the environment marks that service as private. A second test checks that a bus without the
 * service makes the backend fail promptly. Key names carry the process id, so two runs at the same
 * time do not share entries.
 */
#include "lib/secret_service_token_backend.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace vokara {
namespace {

// Runs only inside a private session bus with a Secret Service (tests/lib/tests.cmake
// starts one); elsewhere it would touch the user's own keyring.
bool private_secret_service()
{
    const char* flag = std::getenv("VOKARA_PRIVATE_SECRET_SERVICE");
    // Only the exact value 1 enables the test; an unset or different value skips it.
    return flag && std::string(flag) == "1";
}

TEST(SecretServiceTokenBackend, StoresReplacesAndClearsInTheKeyring)
{
    if (!private_secret_service()) GTEST_SKIP() << "needs the private Secret Service of tests/lib/tests.cmake";
    ASSERT_TRUE(SecretServiceTokenBackend::session_bus_present());
    SecretServiceTokenBackend backend("vokara.test.refreshToken." + std::to_string(::getpid()));
    SecretServiceTokenBackend other("vokara.test.other." + std::to_string(::getpid()));

    // Clears first, so an entry left by an earlier run cannot answer the following read.
    ASSERT_TRUE(backend.clear());
    TokenBackend::ReadResult none = backend.read();
    ASSERT_TRUE(none.ok);
    EXPECT_FALSE(none.token);

    ASSERT_TRUE(backend.write("token-one"));
    ASSERT_TRUE(other.write("someone-else"));
    EXPECT_EQ(backend.read().token, "token-one");
    ASSERT_TRUE(backend.write("token-two"));
    EXPECT_EQ(backend.read().token, "token-two");

    ASSERT_TRUE(backend.clear());
    EXPECT_FALSE(backend.read().token);
    EXPECT_EQ(other.read().token, "someone-else"); // keys are kept apart
    EXPECT_TRUE(other.clear());
}

TEST(SecretServiceTokenBackend, ABusWithoutASecretServiceFailsInsteadOfHanging)
{
    if (std::getenv("VOKARA_BUS_WITHOUT_SECRET_SERVICE") == nullptr)
        GTEST_SKIP() << "needs a session bus without a Secret Service (tests/lib/tests.cmake)";
    SecretServiceTokenBackend backend("vokara.test.none");
    // A missing service must show up as a failed read and write, not as an empty keyring.
    EXPECT_FALSE(backend.read().ok);
    EXPECT_FALSE(backend.write("t"));
}

} // namespace
} // namespace vokara
