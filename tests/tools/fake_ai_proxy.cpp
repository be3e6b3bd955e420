// A tool: the AI proxy on a loopback port for runs of the real program. It
// answers every classification with a relevant verdict and every health probe
// with "{}", prints "listening http://127.0.0.1:{port}" and serves until its
// standard input ends or it is stopped.
#include <cstdio>
#include <iostream>
#include <string>

#include "support/fake_http_server.hpp"

int main() {
    test::FakeHttpServer proxy;
    test::serve_verdicts(proxy);
    std::printf("listening %s\n", proxy.url().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
