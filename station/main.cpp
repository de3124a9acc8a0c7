#include <cstdio>

int main() {
    std::puts("reelbay-station: not built yet");
    return 1;
}
