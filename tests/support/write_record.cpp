// Placeholder until the configuration record tool lands.
int main() { return 1; }
