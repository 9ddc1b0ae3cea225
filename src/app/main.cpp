#include "platform/FailureHandler.h"
int main(int argc, char** argv)
{
    kx53::Application app(argc, argv);
    return 0;
}
