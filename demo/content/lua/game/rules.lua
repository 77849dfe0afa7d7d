local rules = {}

function rules.Describe()
  return "three customers a day, one shop"
end

return rules
