#include "app/startup.h"

int main() { return zt::run_app(); }
