#include "tarnwell/args.hpp"
#include <cstdio>
int main(int argc, char** argv) {
    auto a = tarnwell::parse(argc, argv);
    std::printf("start=%d stop=%d\n", a.start, a.stop);
}
