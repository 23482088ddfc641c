#pragma once

// A seam for tests: a library whose MD5 is switched off (as under FIPS) or that refuses a key
// cannot be had on demand, so tests ask for the refusal here. Settings are per thread. Only test
// programs have them: the shipped ones link nocryptofaults.cpp instead.
namespace quarn::package::faults {

// The nth digest context set up on this thread from now on (1 = the next) fails; 0 = none.
void FailDigestSetUp(int nth);
// The nth digest computed on this thread from now on (1 = the next) fails at its end, once its
// context was set up; 0 = none.
void FailDigest(int nth);
// The next cipher context set up on this thread fails.
void FailCipherSetUp(bool fail);

// Consulted by the crypto code: true when this step is to fail.
bool DigestSetUpRefused();
bool DigestRefused();
bool CipherSetUpRefused();

}  // namespace quarn::package::faults
