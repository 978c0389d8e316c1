// Keeps the target non-empty until its first real source lands; delete it then.
namespace corvane::placeholder_universal_toolbar {
int linked = 0;
}
