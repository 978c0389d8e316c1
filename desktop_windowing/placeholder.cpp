// Keeps the target non-empty until its first real source lands; delete it then.
namespace corvane::placeholder_desktop_windowing {
int linked = 0;
}
