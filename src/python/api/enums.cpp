// The enumeration classes PyValueSource, PyVtype, PySense, PyCtype, PyComparator,
// PyTranslationTarget and PyActionType.
#include "api/enums.h"

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"
#include "frame/args.h"
#include "frame/capsule.h"
#include "frame/convert.h"

namespace vk::py {
namespace {

// One member of an enumeration. Its position in the table below is the byte an instance stores, so
// no separate number is kept.
struct Variant {
  const char* attribute;
  const char* repr;
  const char* capsule;  // the name string; null for classes without capsule methods
};

struct EnumInfo {
  const char* name;
  const char* unknown;  // lead of the unknown-name message
  std::span<const Variant> variants;
  bool compares;  // by value; otherwise the interpreter's identity comparison and hash
};

// In this and the following tables the order is part of the interface: it fixes what int() returns
// and which name a byte prints as. The header casts core enumerators such as vk::Vtype straight to
// this byte, so a table and its core enumeration must stay in step. In kVtype, for example, Spin
// is 2 and Integer is 3.
constexpr Variant kValueSource[] = {
    {"Raw", "PyValueSource.Raw", "builtins.capsule.value_source.raw"},
    {"Obj", "PyValueSource.Obj", "builtins.capsule.value_source.obj"},
};
constexpr Variant kVtype[] = {
    {"Binary", "PyVtype.Binary", "builtins.capsule.vtype.binary"},
    {"InvertedBinary", "PyVtype.InvertedBinary", "builtins.capsule.vtype.inverted_binary"},
    {"Spin", "PyVtype.Spin", "builtins.capsule.vtype.spin"},
    {"Integer", "PyVtype.Integer", "builtins.capsule.vtype.integer"},
    {"Real", "PyVtype.Real", "builtins.capsule.vtype.real"},
};
constexpr Variant kSense[] = {
    {"Min", "PySense.Min", "builtins.capsule.sense.min"},
    {"Max", "PySense.Max", "builtins.capsule.sense.max"},
};
constexpr Variant kCtype[] = {
    {"Unconstrained", "PyCtype.Unconstrained", "builtins.capsule.ctype.unconstrained"},
    {"Equality", "PyCtype.Equality", "builtins.capsule.ctype.equality"},
    {"Inequality", "PyCtype.Inequality", "builtins.capsule.ctype.inequality"},
    {"LessEqual", "PyCtype.LessEqual", "builtins.capsule.ctype.less_equal"},
    {"GreaterEqual", "PyCtype.GreaterEqual", "builtins.capsule.ctype.greater_equal"},
};
constexpr Variant kComparator[] = {
    {"Eq", "PyComparator.Eq", "builtins.capsule.comparator.eq"},
    {"Le", "PyComparator.Le", "builtins.capsule.comparator.le"},
    {"Ge", "PyComparator.Ge", "builtins.capsule.comparator.ge"},
};
constexpr Variant kTranslationTarget[] = {
    {"Qubo", "PyTranslationTarget.Qubo", "builtins.capsule.translation_target.qubo"},
    {"Lp", "PyTranslationTarget.Lp", "builtins.capsule.translation_target.lp"},
    {"Mps", "PyTranslationTarget.Mps", "builtins.capsule.translation_target.mps"},
    {"Bqm", "PyTranslationTarget.Bqm", "builtins.capsule.translation_target.bqm"},
    {"Cqm", "PyTranslationTarget.Cqm", "builtins.capsule.translation_target.cqm"},
};
// The capsule names are null throughout the table. A table must have them for all of its variants
// or for none, because intrinsic() looks at the first entry alone to decide whether the class gets
// capsule methods.
constexpr Variant kActionType[] = {
    {"DidTransform", "PyActionType.DidTransform", nullptr},
    {"DidAnalysis", "PyActionType.DidAnalysis", nullptr},
    {"DidAnalysisTransform", "PyActionType.DidAnalysisTransform", nullptr},
    {"DidIfElse", "PyActionType.DidIfElse", nullptr},
    {"DidPipeline", "PyActionType.DidPipeline", nullptr},
    {"DidNothing", "PyActionType.DidNothing", nullptr},
};

// Indexed by PyEnum, so the rows follow the order of its enumerators. PyActionType can leave the
// unknown-name text null because from_capsule, its one user, is not registered for that class.
constexpr EnumInfo kInfos[kPyEnumCount] = {
    {"PyValueSource", "unknown value_source capsule: ", kValueSource, false},
    {"PyVtype", "unknown vtype capsule: ", kVtype, true},
    {"PySense", "unknown sense capsule: ", kSense, true},
    {"PyCtype", "unknown ctype capsule: ", kCtype, true},
    {"PyComparator", "unknown comparator capsule: ", kComparator, true},
    {"PyTranslationTarget", "unknown translation_target capsule: ", kTranslationTarget, true},
    {"PyActionType", nullptr, kActionType, true},
};

using Byte = std::uint8_t;

// A new str of ASCII text, without decoding.
Ref ascii_str(std::string_view text) {
  // A maximum character of 127 makes PyUnicode_New allocate the compact one-byte ASCII layout,
  // which is why the text can be copied in as raw bytes. Text with a byte above 127 would break
  // that layout, so callers pass ASCII literals from the tables.
  const auto size = static_cast<Py_ssize_t>(text.size());
  PyObject* str = check(PyUnicode_New(size, 127));
  std::memcpy(PyUnicode_DATA(str), text.data(), text.size());
  return Ref::steal(str);
}

// The Python class for row K of kInfos. Each instantiation has its own type cell and static
// tables, while the stored byte is all that differs between instances.
template <int K>
struct EnumClass {
  static constexpr const EnumInfo& info = kInfos[K];
  static TypeCell cell;

  // The slots only ever see instances of the class (no subclasses exist).
  static Byte value(PyObject* self) noexcept { return payload<Byte>(self); }

  // The byte indexes the table without a range check, so an instance must hold a value below the
  // number of variants.
  static Ref repr(PyObject* self) { return ascii_str(info.variants[value(self)].repr); }

  static Ref to_int(PyObject* self) { return Ref::steal(check(PyLong_FromLong(value(self)))); }

  // Equality accepts instances of the same class and whatever converts to an integer, so
  // PyVtype.Spin == 2 is true. Members of two different enumeration classes do not match the type
  // tests and go through the integer conversion instead.
  static Ref compare(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) {
      // Ordering operators and unknown codes alike.
      return not_implemented();
    }
    PyTypeObject* type = Py_TYPE(self);
    long long number;
    if (Py_TYPE(other) == type) {
      number = value(other);
    } else if (!PyLong_Check(other) && PyType_IsSubtype(Py_TYPE(other), type)) {
      number = value(other);
    } else {
      number = PyLong_AsLongLong(other);
      // The conversion returns -1 both for a real -1 and on failure, so the error indicator
      // decides. A str or an integer too large for long long, such as 2**70, ends here; the
      // pending exception must be cleared before NotImplemented is returned, and Python then tries
      // the other operand. A real -1 goes on and equals no byte.
      if (number == -1 && PyErr_Occurred()) {
        clear_error();
        return not_implemented();
      }
    }
    const bool equal = number == value(self);
    return to_py(op == Py_EQ ? equal : !equal);
  }

  // The method descriptor has checked the receiver; a shared borrow of an object that is never
  // borrowed exclusively cannot fail, so none is taken.
  static Ref to_capsule(PyObject* self, PyObject*) {
    return in_body([&] { return ascii_str(info.variants[value(self)].capsule); });
  }

  static Ref from_capsule(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The capsule is a plain string here. It is looked up by a linear search of the variant names,
    // and the index found becomes the new instance's byte: "builtins.capsule.sense.max" gives 1.
    std::string text = extract_str(capsule_argument(info.name, args, nargs, kwnames), "capsule");
    const Byte found = in_body([&] {
      for (std::size_t i = 0; i < info.variants.size(); ++i) {
        if (text == info.variants[i].capsule) return static_cast<Byte>(i);
      }
      throw err::internal(info.unknown + text);
    });
    return create_object<Byte>(cell, found);
  }

  // Receives the index stored as the third field of the class attribute entry, which ties the
  // attribute name to its byte.
  static Ref make_variant(std::uintptr_t index) {
    return create_object<Byte>(cell, static_cast<Byte>(index));
  }

  // The class's block: the capsule methods (for the classes that have them), the slots and one
  // attribute per variant.
  static const MethodBlock& intrinsic() {
    static const PyMethodDef capsule_methods[] = {
        method_noargs<&to_capsule>("_to_capsule", "_to_capsule($self)\n--\n\n"),
        static_method<&from_capsule>("_from_capsule", "_from_capsule(capsule)\n--\n\n"),
    };
    static const auto attributes = [] {
      // Six is the size of the largest table, kActionType; a longer table needs a larger array
      // here. Shorter ones leave the tail unused, and the span in the block cuts it off: PySense
      // exposes 2 of the 6 entries.
      std::array<ClassAttr, 6> out{};
      for (std::size_t i = 0; i < info.variants.size(); ++i) {
        out[i] = {info.variants[i].attribute, &make_variant, i};
      }
      return out;
    }();
    // The comparison slot has to stay last, because classes that do not compare by value take just
    // the first two entries.
    static const PyType_Slot with_compare[] = {
        slot<Py_tp_repr, &repr>(),
        slot<Py_nb_int, &to_int>(),
        slot<Py_tp_richcompare, &compare>(),
    };
    static const MethodBlock block{
        std::span(capsule_methods, info.variants[0].capsule ? 2 : 0),
        {},
        std::span(with_compare, info.compares ? 3 : 2),
        std::span(attributes.data(), info.variants.size()),
    };
    return block;
  }
};

// The intrinsic block is made on first use, before the type is built; the cell only needs
// its address, so it is taken through a stable holder.
template <int K>
struct IntrinsicHolder {
  static MethodBlock block;
};

// The copied block still refers to the static arrays inside intrinsic(), which last until the
// program ends.
template <int K>
MethodBlock IntrinsicHolder<K>::block = EnumClass<K>::intrinsic();

template <int K>
constinit TypeCell EnumClass<K>::cell{ClassSpec{kInfos[K].name, nullptr, false,
                                                sizeof(Object<Byte>), &dealloc<Byte>,
                                                &IntrinsicHolder<K>::block}};

// Same order as kInfos and PyEnum, since enum_type() uses the enumerator as the index.
TypeCell* const kCells[kPyEnumCount] = {
    &EnumClass<0>::cell, &EnumClass<1>::cell, &EnumClass<2>::cell, &EnumClass<3>::cell,
    &EnumClass<4>::cell, &EnumClass<5>::cell, &EnumClass<6>::cell,
};

}  // namespace

TypeCell& enum_type(PyEnum e) noexcept { return *kCells[static_cast<int>(e)]; }

// The value is stored unchecked, so the caller must pass a valid index into the variants of that
// class.
Ref new_enum(PyEnum e, std::uint8_t value) { return create_object<Byte>(enum_type(e), value); }

std::uint8_t enum_value(PyEnum e, PyObject* object, const char* param) {
  return *borrow_ref<Byte>(enum_type(e), object, param);
}

}  // namespace vk::py
