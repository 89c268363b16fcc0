"""The plain-Python versions that the benchmarks hold the native modules against: the same work, written as an
app author would write it in Python, one module per benchmark."""
