// qorva-studio: the QORVA Studio desktop shell. Reads no command-line arguments.

#include "src/startup/studio.h"

int main() { qorva::startup::run_studio(); }
