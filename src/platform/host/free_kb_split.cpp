// free_kb_split.cpp (host): 36h's fields for an amount of free space, from its divisors.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "host_internal.hpp"

namespace host {
namespace {

// Whether n is prime, for n below 2^32: Miller-Rabin with the bases 2, 7 and 61, which
// no composite number below 2^32 passes.
bool is_prime(uint64_t n) {
    if (n < 2) return false;
    for (uint64_t small :
         {2u, 3u, 5u, 7u, 11u, 13u, 17u, 19u, 23u, 29u, 31u, 37u, 41u, 43u, 47u, 53u, 59u, 61u})
        if (n % small == 0) return n == small;
    uint64_t odd = n - 1;
    int twos = 0;
    while (odd % 2 == 0) {
        odd /= 2;
        ++twos;
    }
    for (uint64_t base : {2u, 7u, 61u}) {
        uint64_t x = 1, power = base, exponent = odd;
        for (; exponent != 0; exponent /= 2, power = power * power % n)
            if (exponent % 2 != 0) x = x * power % n;
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int step = 1; step < twos && composite; ++step) {
            x = x * x % n;
            composite = x != n - 1;
        }
        if (composite) return false;
    }
    return true;
}

// A divisor of the composite n (below 2^32) other than 1 and n, by Pollard's rho: below
// 2^32 every product of two residues fits in 64 bits.
uint64_t some_divisor(uint64_t n) {
    if (n % 2 == 0) return 2;
    for (uint64_t step = 1;; ++step) {
        uint64_t slow = 2, fast = 2, divisor = 1;
        while (divisor == 1) {
            slow = (slow * slow + step) % n;
            fast = (fast * fast + step) % n;
            fast = (fast * fast + step) % n;
            divisor = std::gcd(slow > fast ? slow - fast : fast - slow, n);
        }
        if (divisor != n) return divisor;
    }
}

// The prime factors of n (1 to 2^32 - 1), each as often as it divides n.
void add_prime_factors(uint64_t n, std::vector<uint64_t>* primes) {
    for (uint64_t small = 2; small < 256 && small * small <= n; ++small) {
        while (n % small == 0) {
            primes->push_back(small);
            n /= small;
        }
    }
    if (n == 1) return;
    if (is_prime(n)) {
        primes->push_back(n);
        return;
    }
    uint64_t divisor = some_divisor(n);
    add_prime_factors(divisor, primes);
    add_prime_factors(n / divisor, primes);
}

}  // namespace

// Splits kb into 16-bit cluster, sector and byte counts whose product is exactly kb * 1024
// where the fields allow it, else as close below as they allow: the fewest sectors per
// cluster that divide kb and leave at most 65535 clusters, else the fewest that leave at
// most 65535. Found from kb's divisors (at most 1,344 below 2^32), not by trying each
// count in turn, which took up to 65,535 divisions on a large disk.
void split_free_kb(uint64_t kb, DiskFree* result) {
    const uint64_t kMaxKb = 65535ull * 65535ull;  // 1024-byte sectors
    if (kb > kMaxKb) kb = kMaxKb;
    result->bytes_per_sector = 1024;
    uint64_t sectors_per_cluster = kb <= 65535 ? 1 : (kb + 65534) / 65535;
    if (kb > 65535) {
        std::vector<uint64_t> primes;
        add_prime_factors(kb, &primes);
        std::vector<uint64_t> divisors{1};
        std::sort(primes.begin(), primes.end());
        for (size_t first = 0; first < primes.size();) {
            size_t end = first;
            while (end < primes.size() && primes[end] == primes[first])
                ++end;
            size_t before = divisors.size();
            for (size_t index = 0; index < before; ++index) {
                uint64_t multiple = divisors[index];
                for (size_t power = first; power < end; ++power) {
                    multiple *= primes[first];
                    divisors.push_back(multiple);
                }
            }
            first = end;
        }
        uint64_t exact = 65536;
        for (uint64_t divisor : divisors)
            if (divisor >= sectors_per_cluster && divisor < exact) exact = divisor;
        if (exact <= 65535) sectors_per_cluster = exact;
    }
    result->sectors_per_cluster = static_cast<uint16_t>(sectors_per_cluster);
    result->available_clusters = static_cast<uint16_t>(kb / sectors_per_cluster);
    result->total_clusters = result->available_clusters;
}

}  // namespace host
