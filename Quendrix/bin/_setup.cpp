// The _setup module defines nothing; loading it has no effect.
