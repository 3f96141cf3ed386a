// Keeps the support library non-empty while no simulated device is compiled in.
namespace torvane_test_support { int linked = 1; }
