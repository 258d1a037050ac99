#pragma once
// The main of a Secret Service test program: run directly, it starts itself again through the
// wrapper tools/with-keyring.sh, which makes a private session bus with its own keyring daemon (77:
// skipped where none can be made); inside that session it runs the tests.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace twn::test {

inline int runInKeyringSession(const char* wrapper, int argc, char** argv) {
    if (std::getenv("TWN_KEYRING_SESSION") == nullptr) {
        std::vector<char*> args{const_cast<char*>(wrapper)};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(wrapper, args.data());
        std::fprintf(stderr, "cannot start %s: %s\n", wrapper, std::strerror(errno));
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    secret_service_disconnect();
    return status;
}

}  // namespace twn::test
