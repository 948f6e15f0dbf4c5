// SPDX-License-Identifier: Apache-2.0
#include "SampleShape.h"

#include "SampleValue.h"

namespace tolvan::tools {
namespace {

// Members named by the IDL are copied out of the TypeCode: its accessors hand out references
// that the caller must release, which is what a walk per sample would cost.
SampleShape shapeOf(CORBA::TypeCode_ptr type, int depth) {
  // Ends the walk for a type that leads back to itself, which would otherwise recurse without end.
  // The outermost type is depth 0, so depth 32 still passes; an alias uses up a level too.
  if (depth > 32) {
    throw SampleError("type nests deeper than 32 levels");
  }
  SampleShape shape;
  switch (type->kind()) {
    case CORBA::tk_alias: {
      // The _var releases the reference when the block ends, after the recursive call has copied
      // what it needs.
      CORBA::TypeCode_var content = type->content_type();
      // An alias leaves no node of its own: the shape of what it names is returned, so a reader of
      // the tree never meets one.
      return shapeOf(content, depth + 1);
    }
    case CORBA::tk_boolean: shape.kind = SampleKind::Boolean; shape.minimumOctets = 1; break;
    case CORBA::tk_octet: shape.kind = SampleKind::Octet; shape.minimumOctets = 1; break;
    case CORBA::tk_char: shape.kind = SampleKind::Char; shape.minimumOctets = 1; break;
    case CORBA::tk_wchar: shape.kind = SampleKind::WChar; shape.minimumOctets = 1; break;
    case CORBA::tk_short: shape.kind = SampleKind::Short; shape.minimumOctets = 2; break;
    case CORBA::tk_ushort: shape.kind = SampleKind::UShort; shape.minimumOctets = 2; break;
    case CORBA::tk_long: shape.kind = SampleKind::Long; shape.minimumOctets = 4; break;
    case CORBA::tk_ulong: shape.kind = SampleKind::ULong; shape.minimumOctets = 4; break;
    case CORBA::tk_longlong: shape.kind = SampleKind::LongLong; shape.minimumOctets = 8; break;
    case CORBA::tk_ulonglong: shape.kind = SampleKind::ULongLong; shape.minimumOctets = 8; break;
    case CORBA::tk_float: shape.kind = SampleKind::Float; shape.minimumOctets = 4; break;
    case CORBA::tk_double: shape.kind = SampleKind::Double; shape.minimumOctets = 8; break;
    case CORBA::tk_string:
      shape.kind = SampleKind::String;
      shape.bound = type->length();
      // A string travels as a 4-octet length followed by its characters and a NUL, so even the
      // empty one takes 5.
      shape.minimumOctets = 5;  // length and terminator
      break;
    case CORBA::tk_wstring:
      shape.kind = SampleKind::WString;
      shape.bound = type->length();
      shape.minimumOctets = 4;
      break;
    case CORBA::tk_enum: {
      shape.kind = SampleKind::Enum;
      shape.id = type->id();
      shape.name = type->name();
      const CORBA::ULong count = type->member_count();
      for (CORBA::ULong i = 0; i < count; ++i) {
        // Names are stored in ordinal order, so an enum's ordinal is the index of its name.
        shape.names.emplace_back(type->member_name(i));
      }
      shape.minimumOctets = 4;
      break;
    }
    case CORBA::tk_sequence:
    case CORBA::tk_array: {
      const bool isArray = type->kind() == CORBA::tk_array;
      shape.kind = isArray ? SampleKind::Array : SampleKind::Sequence;
      shape.bound = type->length();
      CORBA::TypeCode_var content = type->content_type();
      // The element has to be in place before the next statement, which reads its size through
      // front().
      shape.members.push_back(shapeOf(content, depth + 1));
      // An array has no length prefix, so its fewest octets are its length times the element's: 3
      // longs give 12. A sequence may be empty, which leaves just its 4-octet count.
      shape.minimumOctets =
          isArray ? shape.bound * shape.members.front().minimumOctets : std::size_t{4};
      break;
    }
    case CORBA::tk_struct: {
      shape.kind = SampleKind::Struct;
      shape.id = type->id();
      shape.name = type->name();
      const CORBA::ULong count = type->member_count();
      for (CORBA::ULong i = 0; i < count; ++i) {
        // A name and a shape are added in the same pass, so names[i] and members[i] describe the
        // same member; isTimedRecord relies on this pairing.
        shape.names.emplace_back(type->member_name(i));
        CORBA::TypeCode_var member = type->member_type(i);
        shape.members.push_back(shapeOf(member, depth + 1));
        // Starts from the field's default of 0 and adds up the members: a struct of RTC::Time (4 +
        // 4) and a long comes to 12. Alignment gaps are left out, so this is a lower bound and not
        // the encoded size.
        shape.minimumOctets += shape.members.back().minimumOctets;
      }
      break;
    }
    default:
      throw SampleError(std::string("type kind ") + std::to_string(type->kind()) +
                        " (not a data type kind) is not supported");
  }
  return shape;
}

}  // namespace

SampleShape SampleShape::fromTypeCode(CORBA::TypeCode_ptr type) {
  return shapeOf(type, 0);
}

bool SampleShape::isTimedRecord() const {
  // The kind is tested first because an enum fills names but not members: one with the values tm
  // and data would otherwise reach members[0] of an empty vector. The data member may be of
  // whatever kind.
  return kind == SampleKind::Struct && names.size() == 2 && names[0] == "tm" &&
         names[1] == "data" && members[0].kind == SampleKind::Struct &&
         members[0].id == "IDL:RTC/Time:1.0";
}

const char* kindName(SampleKind kind) {
  // Has no default, so that a compiler can warn when a new SampleKind lacks its name here. The
  // results are string literals, which a caller may keep without copying.
  switch (kind) {
    case SampleKind::Boolean: return "boolean";
    case SampleKind::Octet: return "octet";
    case SampleKind::Char: return "char";
    case SampleKind::WChar: return "wchar";
    case SampleKind::Short: return "short";
    case SampleKind::UShort: return "unsigned short";
    case SampleKind::Long: return "long";
    case SampleKind::ULong: return "unsigned long";
    case SampleKind::LongLong: return "long long";
    case SampleKind::ULongLong: return "unsigned long long";
    case SampleKind::Float: return "float";
    case SampleKind::Double: return "double";
    case SampleKind::String: return "string";
    case SampleKind::WString: return "wstring";
    case SampleKind::Enum: return "enum";
    case SampleKind::Sequence: return "sequence";
    case SampleKind::Array: return "array";
    case SampleKind::Struct: return "struct";
  }
  // Reached for a number that is no enumerator, such as one from a cast.
  return "?";
}

}  // namespace tolvan::tools
