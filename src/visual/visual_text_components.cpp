/*
 * Registers NewDayEffect under its name with the two fields m_root and m_letter.
 */
#include "engine/component_registry.h"
#include "visual/new_day_effect.h"

void RegisterVisualTextComponents() {
  engine::ComponentRegistry::Register<NewDayEffect>(
      "NewDayEffect", {engine::Field("m_root", &NewDayEffect::m_root), engine::Field("m_letter", &NewDayEffect::m_letter)});
}
