#include <cstdio>

int main()
{
    // The transport, the script engine and the game logic are not built yet: say so plainly.
    std::fprintf(stderr, "vanta-npc: the bot cannot connect yet; its transport and game logic are not built.\n");
    return 1;
}
