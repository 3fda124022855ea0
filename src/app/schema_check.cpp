/*
 * Walks a schema and a value together and stops at the first mismatch, returned as a sentence that
 * begins with the place in the value. schemaViolation starts check at the top, and check calls
 * itself for a $ref target, for array elements and for object members, passing a longer path and a
 * higher depth. The root schema travels along unchanged, because $ref names are looked up there.
 * An empty optional means no violation so far, so each recursive result is returned at once when
 * it holds a text.
 */
#include "app/schema_check.h"

#include <cmath>

namespace ch {
namespace {

// The finite test matters for infinity, which equals its own truncation and would otherwise count
// as whole. So 2.0 passes, while 2.5 and infinity do not.
bool isWholeNumber(const Json& v) {
    if (v.is_number_integer()) return true;
    if (!v.is_number_float()) return false;
    double d = v.get<double>();
    return std::isfinite(d) && std::trunc(d) == d;
}

// JSON Schema types: a boolean is never a number, and 2.0 is an integer.
bool hasType(const Json& v, std::string_view type) {
    if (type == "object") return v.is_object();
    if (type == "array") return v.is_array();
    if (type == "string") return v.is_string();
    if (type == "boolean") return v.is_boolean();
    if (type == "null") return v.is_null();
    if (type == "number") return v.is_number();
    if (type == "integer") return isWholeNumber(v);
    // An unknown type name matches nothing, so a schema whose single type is "int" rejects every
    // value.
    return false;
}

// Numbers compare by value, whatever their representation.
bool sameValue(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    return a == b;
}

// The top-level value has an empty path, so its errors begin with "arguments".
std::string where(const std::string& path) {
    return path.empty() ? std::string("arguments") : path;
}

// Key "name" under path "user" gives "user.name"; at the top level it is just "name", without a
// leading dot.
std::string child(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one per code point. "é" is C3
// A9: C3 counts, A9 does not, so the length is 1.
size_t codePoints(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Keywords are tested in a fixed order, which decides the error reported when several fail: $ref,
// type, enum, const, then the limits that suit the value's kind. A limit for another kind is
// skipped, so minLength says nothing about a number.
std::optional<std::string> check(const Json& root, const Json& schema, const Json& value,
                                 const std::string& path, int depth) {
    // A schema that is not an object, such as true or false, accepts everything; the find calls
    // below rely on an object.
    if (!schema.is_object()) return std::nullopt;
    // A self-referring schema is followed only as deep as any sensible value goes.
    if (depth > 64) return where(path) + ": nested too deeply";
    if (auto ref = schema.find("$ref"); ref != schema.end() && ref->is_string()) {
        const std::string& r = ref->get_ref<const std::string&>();
        constexpr std::string_view prefix = "#/$defs/";
        // Tests that the reference starts with the prefix. Other references, and names absent from
        // the root's $defs, add no constraint.
        if (r.rfind(prefix, 0) == 0) {
            auto defs = root.find("$defs");
            if (defs != root.end() && defs->contains(r.substr(prefix.size()))) {
                // A $ref moves no deeper into the value but still raises the depth, so a
                // definition that refers to itself ends in an error instead of endless recursion.
                // When the target accepts the value, the keywords beside $ref are still checked.
                auto inner = check(root, (*defs)[r.substr(prefix.size())], value, path, depth + 1);
                if (inner) return inner;
            }
        }
    }
    if (auto type = schema.find("type"); type != schema.end()) {
        bool ok = false;
        std::string names;
        if (type->is_string()) {
            ok = hasType(value, type->get_ref<const std::string&>());
            names = type->get<std::string>();
        } else if (type->is_array()) {
            // One matching name is enough. All names are still collected for the error, so
            // ["string","null"] reads "string or null".
            for (const Json& t : *type) {
                if (!t.is_string()) continue;
                ok = ok || hasType(value, t.get_ref<const std::string&>());
                names += (names.empty() ? "" : " or ") + t.get<std::string>();
            }
        }
        if (!ok) return where(path) + ": must be of type " + names;
    }
    if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
        bool found = false;
        for (const Json& option : *e) found = found || sameValue(option, value);
        if (!found) return where(path) + ": must be one of " + e->dump();
    }
    if (auto c = schema.find("const"); c != schema.end() && !sameValue(*c, value)) {
        return where(path) + ": must be " + c->dump();
    }
    if (value.is_number()) {
        double v = value.get<double>();
        if (auto m = schema.find("minimum");
            m != schema.end() && m->is_number() && v < m->get<double>()) {
            return where(path) + ": must be at least " + m->dump();
        }
        if (auto m = schema.find("maximum");
            m != schema.end() && m->is_number() && v > m->get<double>()) {
            return where(path) + ": must be at most " + m->dump();
        }
        // The bound itself fails here: with a limit of 0, the value 0 is rejected, while "minimum"
        // 0 accepts it.
        if (auto m = schema.find("exclusiveMinimum");
            m != schema.end() && m->is_number() && v <= m->get<double>()) {
            return where(path) + ": must be more than " + m->dump();
        }
    }
    if (value.is_string()) {
        // Applies when the limit is stored as unsigned, which is how the JSON parser keeps a
        // non-negative integer; a negative or fractional limit is ignored.
        if (auto m = schema.find("minLength");
            m != schema.end() && m->is_number_unsigned() &&
            codePoints(value.get_ref<const std::string&>()) < m->get<size_t>()) {
            return where(path) + ": must have at least " + m->dump() + " characters";
        }
    }
    if (value.is_array()) {
        if (auto m = schema.find("minItems");
            m != schema.end() && m->is_number_unsigned() && value.size() < m->get<size_t>()) {
            return where(path) + ": must have at least " + m->dump() + " items";
        }
        if (auto m = schema.find("maxItems");
            m != schema.end() && m->is_number_unsigned() && value.size() > m->get<size_t>()) {
            return where(path) + ": must have at most " + m->dump() + " items";
        }
        if (auto items = schema.find("items"); items != schema.end()) {
            for (size_t i = 0; i < value.size(); ++i) {
                // Indexes are appended without a dot, so the second element of "tags" is
                // "tags[1]".
                auto inner =
                    check(root, *items, value[i], path + "[" + std::to_string(i) + "]", depth + 1);
                if (inner) return inner;
            }
        }
    }
    if (value.is_object()) {
        // Runs before the properties, so a missing key is reported ahead of a wrong value in
        // another. The path names the missing member, not the object around it.
        if (auto req = schema.find("required"); req != schema.end() && req->is_array()) {
            for (const Json& key : *req) {
                if (key.is_string() && !value.contains(key.get_ref<const std::string&>())) {
                    return child(path, key.get<std::string>()) + ": is required";
                }
            }
        }
        if (auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
            for (auto it = props->begin(); it != props->end(); ++it) {
                auto v = value.find(it.key());
                // An absent member is no error here; "required" decides that. Members that the
                // schema does not list are never visited.
                if (v == value.end()) continue;
                auto inner = check(root, it.value(), *v, child(path, it.key()), depth + 1);
                if (inner) return inner;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> schemaViolation(const Json& schema, const Json& value) {
    return check(schema, schema, value, "", 0);
}

}  // namespace ch
