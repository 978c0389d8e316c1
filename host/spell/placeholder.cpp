// Keeps the target non-empty until its first real source lands; delete it then.
namespace corvane::placeholder_spell_plugin {
int linked = 0;
}
